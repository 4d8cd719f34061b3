/*
 * Builds failure messages and turns them into a dialog, a report or a line of text. The factories
 * set only the fields their kind uses, and both Show and OneLine switch on that kind, so a new
 * kind needs a case in each. Show passes the message to whatever GetServices returns, while
 * OneLine only builds a string.
 */
#include "framework/core/result.h"

#include <algorithm>

namespace framework {

// `kind` keeps its default, kAppBox.
Message Message::AppBox(std::string text, std::string details) {
  Message message;
  message.text = std::move(text);
  message.details = std::move(details);
  return message;
}

Message Message::Box(std::string text, std::string caption) {
  Message message;
  message.kind = Kind::kBox;
  message.text = std::move(text);
  message.caption = std::move(caption);
  return message;
}

Message Message::OpenFailure(std::string path, int error_number) {
  Message message;
  message.kind = Kind::kOpenFailure;
  message.path = std::move(path);
  message.error_number = error_number;
  return message;
}

Message Message::FileError(std::string path, int error_number) {
  Message message;
  message.kind = Kind::kFileError;
  message.path = std::move(path);
  message.error_number = error_number;
  return message;
}

Message Message::Stopped() {
  Message message;
  message.kind = Kind::kStopped;
  return message;
}

void Show(const Message& message) {
  Services& services = GetServices();
  switch (message.kind) {
    case Message::Kind::kAppBox:
      if (message.details.empty())
        services.AppMessageBox(message.text, message.type);
      else
        services.AppMessageBoxWithDetails(message.text, message.details, message.type);
      break;
    case Message::Kind::kBox:
      services.MessageBox(message.text, message.caption, message.type);
      break;
    case Message::Kind::kOpenFailure:
      services.ReportOpenFailure(message.path, message.error_number);
      break;
    case Message::Kind::kFileError:
      services.ReportFileError(message.path, message.error_number);
      break;
    // Nothing is shown, but the Result overload still returns false, so a caller can tell a
    // stopped operation from a successful one.
    case Message::Kind::kStopped:
      break;
  }
}

bool Show(const Result& result) {
  if (!result.ok())
    Show(result.failure());
  return result.ok();
}

std::string OneLine(const Message& message) {
  std::string line;
  switch (message.kind) {
    case Message::Kind::kAppBox:
      line = message.details.empty() ? message.text : message.text + "\n" + message.details;
      break;
    case Message::Kind::kBox:
      line = message.caption + ": " + message.text;
      break;
    case Message::Kind::kOpenFailure:
      line = OpenFailureText(message.path, message.error_number);
      break;
    case Message::Kind::kFileError:
      line = FileErrorText(message.path, message.error_number);
      break;
    case Message::Kind::kStopped:
      break;
  }
  // Trailing breaks go first, or the replacement below would leave them as spaces: "a\nb\n"
  // becomes "a b". The empty test matters for kStopped, whose line has no last character to look
  // at.
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

}  // namespace framework

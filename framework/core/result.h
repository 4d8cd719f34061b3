// What an operation tells the user when it fails, returned rather than shown:
// the viewer shows it (the same box or report the operation once showed
// itself), the tool prints it on one line.
#ifndef FRAMEWORK_CORE_RESULT_H
#define FRAMEWORK_CORE_RESULT_H

#include <optional>
#include <string>
#include <utility>

#include "framework/core/services.h"

namespace framework {

// One message box or one of the framework's standard file reports.
struct Message {
  enum class Kind {
    kAppBox,       // the application's box: the text, the details below it
    kBox,          // a plain box with a caption of its own
    kOpenFailure,  // the report that `path` cannot be opened
    kFileError,    // the report that `path` cannot be created or written
    kStopped,      // the user stopped the operation: nothing to tell
  };
  Kind kind = Kind::kAppBox;
  std::string text;
  // What the text concerns and why; none for a box that has only its text.
  std::string details;
  std::string caption;
  unsigned type = MB_OK;
  // The file reports': the file and the error number.
  std::string path;
  int error_number = 0;

  static Message AppBox(std::string text, std::string details = {});
  static Message Box(std::string text, std::string caption);
  static Message OpenFailure(std::string path, int error_number);
  static Message FileError(std::string path, int error_number);
  static Message Stopped();
};

// An operation's outcome: success, or the message that says why not.
class [[nodiscard]] Result {
 public:
  Result() = default;
  // A failure (implicit, so that an operation can return its message).
  Result(Message failure) : m_failure(std::move(failure)) {}

  bool ok() const { return !m_failure.has_value(); }
  explicit operator bool() const { return ok(); }
  // Why it failed; for a failed result only.
  const Message& failure() const { return *m_failure; }

 private:
  std::optional<Message> m_failure;
};

// Shows `message` through the installed services, in its box or report.
void Show(const Message& message);
// Shows why `result` failed, if it did; true when it succeeded.
bool Show(const Result& result);

// `message` on one line, as a console prints it: a plain box's caption before
// its text, an application box's details after it, line breaks as spaces.
std::string OneLine(const Message& message);

}  // namespace framework

#endif  // FRAMEWORK_CORE_RESULT_H

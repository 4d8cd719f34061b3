/*
 * Holds back the failure messages of the files one step tries and shows them when it ends. While a
 * file is being opened, a wrapper takes the place of the user interface services: it stores plain
 * reports and forwards questions and everything else. If the file opens, its reports are replayed
 * at once; if not, they are kept with its path until Show, which replays a single file's reports
 * unchanged and folds several files into one box.
 */
#include "browse/StepReports.h"

#include <algorithm>
#include <utility>

#include "document/LumivexDoc.h"
#include "framework/core/paths.h"
#include "framework/core/services.h"
#include "resources/command_table.h"

namespace {

// The services of the user interface with the failure reports of one open
// held back; installed for as long as it lives.
class HeldReports : public framework::Services {
 public:
  // Members are initialised in declaration order, so m_inner takes the services in force before
  // m_installed puts this object in their place; the other way round, forwarded calls would come
  // back here.
  HeldReports() : m_inner(framework::GetServices()), m_installed(this) {}

  int AppMessageBox(const std::string& text, unsigned type) override {
    if (!IsReport(type))
      return m_inner.AppMessageBox(text, type);
    reports.push_back(WithType(framework::Message::AppBox(text), type));
    // The one answer a box with only an OK button can give, so the caller goes on as if the user
    // had closed it.
    return framework::IDOK;
  }
  int AppMessageBoxWithDetails(const std::string& text, const std::string& details,
                               unsigned type) override {
    if (!IsReport(type))
      return m_inner.AppMessageBoxWithDetails(text, details, type);
    reports.push_back(WithType(framework::Message::AppBox(text, details), type));
    return framework::IDOK;
  }
  void ReportOpenFailure(const std::string& path, int error_number) override {
    reports.push_back(framework::Message::OpenFailure(path, error_number));
  }
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
    return m_inner.MessageBox(text, caption, type);
  }
  void BeginWaitCursor() override { m_inner.BeginWaitCursor(); }
  void EndWaitCursor() override { m_inner.EndWaitCursor(); }
  bool IsWaiting() const override { return m_inner.IsWaiting(); }
  void ReportFileError(const std::string& path, int error_number) override {
    m_inner.ReportFileError(path, error_number);
  }
  std::string PromptOpenFileName(const framework::FilePrompt& prompt) override {
    return m_inner.PromptOpenFileName(prompt);
  }
  std::string PromptSaveFileName(const std::string& initial_name) override {
    return m_inner.PromptSaveFileName(initial_name);
  }

  std::vector<framework::Message> reports;

 private:
  // A box that only tells: nothing is asked of the user.
  static bool IsReport(unsigned type) { return (type & 0xF) == framework::MB_OK; }
  static framework::Message WithType(framework::Message message, unsigned type) {
    message.type = type;
    return message;
  }

  framework::Services& m_inner;
  framework::CScopedServices m_installed;
};

std::string WithNumber(const char* text, std::size_t n) {
  std::string out = text;
  out.replace(out.find("%d"), 2, std::to_string(n));
  return out;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

bool CStepReports::Open(const std::string& path, const std::function<bool()>& open) {
  std::vector<framework::Message> held;
  bool opened = false;
  {
    // The inner block ends the hold before Replay runs; otherwise the replayed reports would be
    // caught again instead of reaching the user.
    HeldReports hold;
    opened = open();
    held = std::move(hold.reports);
  }
  if (opened)
    Replay(held);
  else
    m_skipped.push_back({path, std::move(held)});
  return opened;
}

void CStepReports::Show() {
  // The list is emptied before any box appears, so a second Show has nothing left to repeat.
  std::vector<Skipped> skipped = std::exchange(m_skipped, {});
  if (skipped.size() == 1) {
    Replay(skipped.front().reports);
    return;
  }
  if (skipped.empty())
    return;
  std::string details = WithNumber(resources::kSkippedFiles, skipped.size());
  const std::size_t named = std::min<std::size_t>(skipped.size(), resources::kSkippedFilesNamed);
  for (std::size_t i = 0; i < named; ++i)
    details.append("\n").append(Line(skipped[i]));
  // With a limit of 10, for example, 12 skipped files would give 10 named lines and a last one
  // counting 2.
  if (skipped.size() > named)
    details.append("\n").append(WithNumber(resources::kSkippedFilesMore, skipped.size() - named));
  framework::GetServices().AppMessageBoxWithDetails(kErrorOpeningJpeg, details, framework::MB_OK);
}

void CStepReports::Replay(const std::vector<framework::Message>& reports) {
  for (const framework::Message& report : reports)
    framework::Show(report);
}

// For path "a/b.jpg" and details "a/b.jpg\nBad data", the 7 characters of the path and the line
// break are cut off, giving "b.jpg: Bad data". Without a report or a reason, the name stands
// alone.
std::string CStepReports::Line(const Skipped& file) {
  const std::string name = framework::FileName(file.path);
  if (file.reports.empty())
    return name;
  const framework::Message& report = file.reports.front();
  std::string reason;
  if (report.kind == framework::Message::Kind::kOpenFailure) {
    reason = framework::ErrorReason(report.error_number);
  } else if (report.details.empty()) {
    reason = report.text;
  } else {
    // The document's boxes name the file first; the reason follows.
    reason = report.details.rfind(file.path + "\n", 0) == 0
                 ? report.details.substr(file.path.size() + 1)
                 : report.details;
  }
  reason = FirstLine(reason);
  return reason.empty() ? name : name + ": " + reason;
}

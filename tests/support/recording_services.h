// A Services implementation that records every call, for tests.
#ifndef TESTS_SUPPORT_RECORDING_SERVICES_H
#define TESTS_SUPPORT_RECORDING_SERVICES_H

#include <functional>
#include <string>
#include <vector>

#include "framework/core/services.h"

namespace framework {

class RecordingServices : public Services {
 public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned type;
    std::string details;
  };

  int AppMessageBox(const std::string& text, unsigned type) override {
    boxes.push_back({text, AfxGetAppName(), type, {}});
    return NextAnswer();
  }
  int AppMessageBoxWithDetails(const std::string& text, const std::string& details,
                               unsigned type) override {
    boxes.push_back({text, AfxGetAppName(), type, details});
    return NextAnswer();
  }
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
    boxes.push_back({text, caption, type, {}});
    return NextAnswer();
  }
  void BeginWaitCursor() override { ++wait_cursor_depth, ++wait_cursor_shown; }
  void EndWaitCursor() override { --wait_cursor_depth; }
  bool IsWaiting() const override { return wait_cursor_depth > 0; }
  void ReportOpenFailure(const std::string& path, int error_number) override {
    open_failures.push_back(OpenFailureText(path, error_number));
  }
  void ReportFileError(const std::string& path, int error_number) override {
    file_errors.push_back(FileErrorText(path, error_number));
  }
  std::string PromptOpenFileName(const FilePrompt& prompt) override {
    open_prompts.push_back(prompt);
    return open_prompt ? open_prompt(prompt) : open_name;
  }
  std::string PromptSaveFileName(const std::string& initial_name) override {
    save_prompts.push_back(initial_name);
    return save_name;
  }

  // The answer to the next box: the first of `answers` if any are left,
  // otherwise `answer`.
  int NextAnswer() {
    if (answers.empty())
      return answer;
    const int next = answers.front();
    answers.erase(answers.begin());
    return next;
  }

  std::vector<Box> boxes;
  std::vector<std::string> open_failures;
  std::vector<std::string> file_errors;
  int wait_cursor_depth = 0;
  int wait_cursor_shown = 0;
  int answer = IDOK;
  std::vector<int> answers;
  std::vector<FilePrompt> open_prompts;
  // The answer to an open prompt: what `open_prompt` gives, where set (the
  // real prompt of a running viewer), else `open_name`.
  std::function<std::string(const FilePrompt&)> open_prompt;
  std::string open_name;
  std::vector<std::string> save_prompts;
  std::string save_name;
};

// Installs a RecordingServices for the lifetime of the object.
class ScopedRecordingServices : public RecordingServices {
 private:
  CScopedServices m_scope{this};
};

}  // namespace framework

#endif  // TESTS_SUPPORT_RECORDING_SERVICES_H

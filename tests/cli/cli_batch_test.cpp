// Batches of the tool: --jobs gives the bytes of one file at a time, the
// progress line shows on a terminal only, and Ctrl+C in the middle of a
// batch keeps what was saved and leaves nothing half written. The real
// program runs in a child process where a terminal or a signal is needed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/batch.h"
#include "cli/cli.h"
#include "tests/support/test_images.h"

using namespace testing_support;

namespace {

const char* const kFast = "progressive_odd_1443x1071.jpg";
const char* const kSlow = "large_33mp_420_7680x4320.jpg";

int RunInProcess(const std::vector<std::string>& args) {
  std::FILE* sink = std::tmpfile();
  const int code = cli::Run(args, sink, sink, false);
  std::fclose(sink);
  return code;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(KESTROVA_TOOL)};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Everything the tool writes to stderr, which is a pseudo-terminal where
// `terminal` is true and a pipe otherwise; stdout goes nowhere.
std::string ToolStderr(const std::vector<std::string>& args, bool terminal) {
  std::vector<char*> argv = Argv(args);
  int reader = -1;
  pid_t pid = -1;
  if (terminal) {
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 24;
    pid = forkpty(&reader, nullptr, nullptr, &size);
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execv(KESTROVA_TOOL, argv.data());
      _exit(127);
    }
  } else {
    int ends[2];
    if (pipe(ends) != 0)
      return "pipe failed";
    pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(ends[1], STDERR_FILENO);
      close(ends[0]);
      execv(KESTROVA_TOOL, argv.data());
      _exit(127);
    }
    close(ends[1]);
    reader = ends[0];
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    else if (!(n < 0 && errno == EINTR))
      break;  // end of the pipe, or EIO once the terminal's child has gone
  }
  close(reader);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << text;
  return text;
}

// Several files at once give each the bytes it has alone.
TEST(Jobs, OutputsEqualOneFileAtATime) {
  TempDir dir;
  const std::vector<std::string> inputs = {
      CorpusPath(kFast), CorpusPath("orientation6_450x600.jpg"), CorpusPath("grey_512x512.jpg"),
      CorpusPath("cmyk_adobe0_600x397.jpg")};
  std::vector<std::vector<unsigned char>> alone;
  for (const char* jobs : {"1", "2", "3"}) {
    const std::string out = dir.File(std::string("jobs") + jobs);
    std::vector<std::string> args = {"filter",    "--type", "stat-quick-nlm", "--jobs", jobs,
                                     "--out-dir", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(RunInProcess(args), 0) << jobs << " jobs";
    std::vector<std::vector<unsigned char>> outputs;
    for (const std::string& input : inputs)
      outputs.push_back(
          ReadFileBytes(out + "/" + std::filesystem::path(input).filename().string()));
    for (const auto& bytes : outputs)
      ASSERT_FALSE(bytes.empty());
    if (alone.empty())
      alone = outputs;
    else
      EXPECT_TRUE(outputs == alone) << jobs << " jobs gave other bytes";
  }
}

TEST(Jobs, ShareTheProcessorsOut) {
  EXPECT_EQ(cli::ThreadsPerJob(1, 8), 0);  // the library's own count
  EXPECT_EQ(cli::ThreadsPerJob(2, 8), 4);
  EXPECT_EQ(cli::ThreadsPerJob(3, 8), 2);
  EXPECT_EQ(cli::ThreadsPerJob(4, 2), 1);
  EXPECT_EQ(RunInProcess({"filter", "--jobs", "0", "a.jpg", "--out-dir", "/tmp"}), 2);
  EXPECT_EQ(RunInProcess({"filter", "--jobs", "9", "a.jpg", "--out-dir", "/tmp"}), 2);
}

TEST(ProgressLine, SaysFilesDoneRateAndTimeLeft) {
  EXPECT_EQ(cli::BatchProgress::Line(3, 10, {{"a.jpg", 0.5}}, 35.0, 7.0),
            "3/10 files done, a.jpg 50%, 5.0 MP/s, 0:13 left");
  EXPECT_EQ(cli::BatchProgress::Line(0, 2, {}, 0.0, 0.0), "0/2 files done");
}

// The updating line (cleared with a carriage return and erase to the end of
// the line) shows on a terminal, not with --quiet, and never on a pipe.
TEST(ProgressLine, OnATerminalOnly) {
  TempDir dir;
  const std::vector<std::string> args = {"filter",
                                         "--type",
                                         "stat-nlm",
                                         "--out-dir",
                                         dir.path(),
                                         CorpusPath(kFast),
                                         CorpusPath("orientation6_450x600.jpg")};
  const std::string terminal = ToolStderr(args, true);
  EXPECT_NE(terminal.find("\r\033[K2/2 files done"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("1/2 files done"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("MP/s"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("[1/2] "), std::string::npos) << terminal;
  std::vector<std::string> quiet = args;
  quiet.insert(quiet.begin() + 1, "--quiet");
  EXPECT_EQ(ToolStderr(quiet, true), "");
  EXPECT_EQ(ToolStderr(args, false), "");
}

// Ctrl+C once the first of a batch is saved, two files at once: the tool
// ends by SIGINT (which a shell reports as 130), the saved outputs stay as
// the tool writes them alone, and nothing else is left in the folder (no
// temporary, no output half written).
TEST(Interrupt, KeepsFinishedOutputsAndLeavesNothingHalfWritten) {
  TempDir dir;
  const std::string out = dir.File("out");
  std::filesystem::create_directory(out);
  const std::vector<std::string> inputs = {CorpusPath(kFast), CorpusPath(kSlow),
                                           CorpusPath("camera_8mp_dri204_3264x2448.jpg"),
                                           CorpusPath("camera_9mp_exif_before_jfif_4608x1976.jpg")};
  std::vector<std::string> args = {"filter",    "--jobs",    "2", "--type",
                                   "quick-nlm", "--out-dir", out};
  args.insert(args.end(), inputs.begin(), inputs.end());
  std::vector<char*> argv = Argv(args);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(KESTROVA_TOOL, argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_TRUE(WaitForEntry(
      out, IN_MOVED_TO | IN_CLOSE_WRITE, [](const std::string& name) { return name == kFast; }, pid,
      &status))
      << "the tool ended before its first output: status " << status;
  kill(pid, SIGINT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(128 + WTERMSIG(status), 130);
  const std::vector<std::string> left = Names(out);
  ASSERT_FALSE(left.empty());
  EXPECT_LT(left.size(), inputs.size()) << "the batch finished before the interrupt";
  for (const std::string& name : left) {
    const auto input = std::find_if(inputs.begin(), inputs.end(), [&](const std::string& in) {
      return std::filesystem::path(in).filename() == name;
    });
    ASSERT_NE(input, inputs.end()) << name << " is no output";
    const std::string alone = dir.File("alone_" + name);
    ASSERT_EQ(RunInProcess({"filter", "--type", "quick-nlm", *input, "-o", alone}), 0);
    EXPECT_TRUE(ReadFileBytes(out + "/" + name) == ReadFileBytes(alone)) << name << " half written";
  }
}

}  // namespace

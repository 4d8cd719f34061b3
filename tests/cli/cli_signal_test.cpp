// The tool ended by a signal while it writes its output: the real program in a
// child process, signalled once its temporary file is being written.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_images.h"

using namespace testing_support;

namespace {

// The names in `dir` that start with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0)
      names.push_back(name);
  }
  return names;
}

// Starts the tool with `args`, its output and messages sent nowhere.
pid_t StartTool(const std::vector<std::string>& args, rlim_t file_size_limit = RLIM_INFINITY) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(KESTROVA_TOOL));
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (file_size_limit != RLIM_INFINITY) {
      const rlimit limit{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(KESTROVA_TOOL, argv.data());
    _exit(127);
  }
  return pid;
}

class SignalDuringSave : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringSave, RemovesTheTemporaryAndKeepsTheOutputWhole) {
  const int signal = GetParam();
  TempDir dir;
  const std::string output = dir.File("out.jpg");
  const std::vector<unsigned char> original = ReadFileBytes(CorpusPath("size_5x5.jpg"));
  WriteFileBytes(output, original);
  // A large picture at the highest quality: its encoding takes long enough to
  // be caught. Should the tool finish before the signal reaches it, it is run
  // again.
  int status = 0;
  bool signalled = false;
  for (int attempt = 0; attempt < 5 && !signalled; ++attempt) {
    const pid_t pid = StartTool({"filter", "--intensity", "none", "--quality", "100",
                                 CorpusPath("large_33mp_420_7680x4320.jpg"), "-o", output});
    ASSERT_GT(pid, 0);
    if (WaitForEntry(
            dir.path(), IN_MODIFY,
            [](const std::string& name) { return name.rfind("out.jpg.kestrova-", 0) == 0; }, pid,
            &status)) {
      kill(pid, signal);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    signalled = WIFSIGNALED(status);
    ASSERT_TRUE(signalled || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the tool failed: status " << status;
    if (!signalled)
      WriteFileBytes(output, original);
  }
  ASSERT_TRUE(signalled) << "the tool always finished before the signal";
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_EQ(NamesStartingWith(dir.path(), "out.jpg.kestrova-"), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(output), original);
}

// A write beyond the file size limit (ulimit -f) fails as a full disk does:
// SIGXFSZ would have ended the tool with its temporary file left behind.
TEST(FileSizeLimit, FailsTheWriteAndLeavesNoTemporary) {
  TempDir dir;
  const std::string output = dir.File("out.bmp");
  const std::vector<unsigned char> original = ReadFileBytes(CorpusPath("size_5x5.jpg"));
  WriteFileBytes(output, original);
  const pid_t pid = StartTool(
      {"filter", "--intensity", "none", CorpusPath("grey_512x512.jpg"), "-o", output, "--force"},
      64 * 1024);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(NamesStartingWith(dir.path(), "out.bmp.kestrova-"), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(output), original);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringSave, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

}  // namespace

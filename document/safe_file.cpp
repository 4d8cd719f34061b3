#include "document/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/services.h"

namespace {

// A target that is a symbolic link is written where the link points, so that
// the link itself survives the replacement.
std::string ResolveTarget(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string resolved(real);
      std::free(real);
      return resolved;
    }
  }
  return path;
}

// Whether the file at `path` may be replaced by the one written: 0 for a
// regular file or none at all, otherwise why not. A folder, a device, a pipe,
// a socket, or a link that leads nowhere (to nothing, in a loop) stays what it
// is: a rename would put a plain file in its place.
int CheckReplaceable(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? 0 : errno;
  if (S_ISREG(st.st_mode))
    return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : framework::kErrorNotRegularFile;
}

mode_t CurrentUmask() {
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The temporary files of the writes under way, where a signal handler can
// read them: a slot's path is only read while its state says it names a file.
enum PendingState : int { kFree, kFilling, kNamed };
struct PendingTemporary {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the states");
PendingTemporary g_pendingTemporaries[kMostPendingTemporaries];

// The slot that now names `path`; -1 when none is free or the path is too
// long to keep, and a signal then leaves the file to the stale-file cleanup.
int RememberPending(const std::string& path) {
  if (path.size() >= sizeof PendingTemporary::path)
    return -1;
  for (int slot = 0; slot < static_cast<int>(std::size(g_pendingTemporaries)); ++slot) {
    PendingTemporary& pending = g_pendingTemporaries[slot];
    int expected = kFree;
    if (pending.state.compare_exchange_strong(expected, kFilling)) {
      std::memcpy(pending.path, path.c_str(), path.size() + 1);
      pending.state.store(kNamed);
      return slot;
    }
  }
  return -1;
}

void ForgetPending(int slot) {
  if (slot >= 0)
    g_pendingTemporaries[slot].state.store(kFree);
}

// SA_RESETHAND has put the default action back, and the signal, held back
// while this runs, takes it as soon as this returns.
void RemoveTemporariesAndEnd(int signal) {
  RemovePendingTemporaries();
  raise(signal);
}

// Whether `entry` is a name this program's writes give their temporary
// files: a target's name, then kTemporaryMark and the six ASCII letters or
// digits mkstemp puts in place of its X's. A name of the user's own
// ("photo.jpg.backup", "photo.jpg.Ab3xY9") never is.
bool IsTemporaryName(std::string_view entry) {
  constexpr std::string_view kMark = kTemporaryMark;
  constexpr std::size_t kRandom = 6;
  if (entry.size() <= kMark.size() + kRandom)
    return false;
  const std::size_t mark = entry.size() - kRandom - kMark.size();
  if (entry.substr(mark, kMark.size()) != kMark)
    return false;
  return std::all_of(entry.end() - kRandom, entry.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Whether the folder's stale temporaries are due to be looked for: once an
// hour a folder at the most, so that a batch of many files written into one
// large folder does not read it again for every file.
bool StaleCleanupDue(const std::string& folder) {
  static std::mutex lock;
  static std::map<std::string, std::time_t> last_cleaned;
  const std::time_t now = std::time(nullptr);
  const std::lock_guard<std::mutex> guard(lock);
  auto [at, inserted] = last_cleaned.try_emplace(folder, now);
  if (!inserted && now - at->second < 60 * 60)
    return false;
  at->second = now;
  return true;
}

sigset_t TemporaryRemovingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kTemporaryRemovingSignals)
    sigaddset(&set, signal);
  return set;
}

// Holds back the signals that remove temporary files while it lives, in this
// thread.
class ScopedBlockedSignals {
 public:
  ScopedBlockedSignals() {
    const sigset_t set = TemporaryRemovingSignalSet();
    m_bBlocked = pthread_sigmask(SIG_BLOCK, &set, &m_previous) == 0;
  }
  ~ScopedBlockedSignals() {
    if (m_bBlocked)
      pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  ScopedBlockedSignals(const ScopedBlockedSignals&) = delete;
  ScopedBlockedSignals& operator=(const ScopedBlockedSignals&) = delete;

 private:
  sigset_t m_previous{};
  bool m_bBlocked = false;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Removes what writes into the folder of `target` that never ended have left
// there: files of the temporary naming that are regular files of this user
// and older than kStaleTemporaryAge. Anything else of such a name (a folder,
// a link, another user's file, a write still under way) stays. Failures are
// no concern of the write that asks.
void RemoveStaleTemporaries(const std::string& target) {
  const std::filesystem::path path(target);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  if (!StaleCleanupDue(folder))
    return;
  const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir)
    return;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(dir.get())) {
    if (!IsTemporaryName(entry->d_name))
      continue;
    struct stat st {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == geteuid() && now - st.st_mtime > kStaleTemporaryAge)
      unlinkat(dirfd(dir.get()), entry->d_name, 0);
  }
}

}  // namespace

void RemovePendingTemporaries() {
  for (PendingTemporary& pending : g_pendingTemporaries) {
    if (pending.state.load() == kNamed)
      unlink(pending.path);
  }
}

CRemoveTemporariesOnSignals::CRemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndEnd;
  action.sa_mask = TemporaryRemovingSignalSet();
  action.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kTemporaryRemovingSignals); ++i) {
    if (sigaction(kTemporaryRemovingSignals[i], nullptr, &m_previous[i]) != 0)
      continue;
    // A process started to ignore the signal (nohup, a background job) keeps
    // ignoring it.
    if ((m_previous[i].sa_flags & SA_SIGINFO) == 0 && m_previous[i].sa_handler == SIG_IGN)
      continue;
    m_bInstalled[i] = sigaction(kTemporaryRemovingSignals[i], &action, nullptr) == 0;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  m_bFileSizeIgnored = sigaction(SIGXFSZ, &ignore, &m_previousFileSize) == 0;
}

CRemoveTemporariesOnSignals::~CRemoveTemporariesOnSignals() {
  for (std::size_t i = 0; i < std::size(kTemporaryRemovingSignals); ++i) {
    if (m_bInstalled[i])
      sigaction(kTemporaryRemovingSignals[i], &m_previous[i], nullptr);
  }
  if (m_bFileSizeIgnored)
    sigaction(SIGXFSZ, &m_previousFileSize, nullptr);
}

SafeFileWriter::SafeFileWriter(std::string target) : target_(ResolveTarget(target)) {}

SafeFileWriter::~SafeFileWriter() {
  Abandon();
}

int SafeFileWriter::Open() {
  Abandon();
  if (const int refused = CheckReplaceable(target_); refused != 0)
    return refused;
  RemoveStaleTemporaries(target_);
  struct stat st {};
  std::string pattern = target_ + kTemporaryMark + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = -1;
  {
    // The file is known to the signal handler before a signal that would
    // remove it can come.
    const ScopedBlockedSignals blocked;
    fd = mkstemp(name.data());
    if (fd < 0)
      return errno;
    temp_.assign(name.data());
    pending_slot_ = RememberPending(temp_);
  }
  // Keep the permissions of the file being replaced, or give a new file the
  // permissions an ordinary create would.
  const mode_t mode =
      stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  fchmod(fd, mode);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int err = errno;
    close(fd);
    RemoveTemporary();
    return err;
  }
  // The bytes go out as they are written, a buffer at a time: a bitmap's
  // rows or the encoder's 4 KiB blocks in a few calls, not one or two each.
  // (The C library takes no size without the buffer itself.) Without it, the
  // stream's own serves.
  if (buffer_ == nullptr)
    buffer_.reset(new (std::nothrow) char[kWriteBufferBytes]);
  if (buffer_ != nullptr)
    setvbuf(file_, buffer_.get(), _IOFBF, kWriteBufferBytes);
  return 0;
}

int SafeFileWriter::Commit() {
  if (file_ == nullptr)
    return EBADF;
  int err = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_))
    err = errno ? errno : EIO;
  if (err == 0 && fsync(fileno(file_)) != 0)
    err = errno;
  if (std::fclose(file_) != 0 && err == 0)
    err = errno ? errno : EIO;
  file_ = nullptr;
  // The target may have been put in place of the file while it was written.
  if (err == 0)
    err = CheckReplaceable(target_);
  if (err == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0)
    err = errno;
  if (err != 0) {
    RemoveTemporary();
    return err;
  }
  temp_.clear();
  ForgetPending(pending_slot_);
  pending_slot_ = -1;
  return 0;
}

void SafeFileWriter::Abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  RemoveTemporary();
}

void SafeFileWriter::RemoveTemporary() {
  // Gone before it is forgotten: a signal in between finds nothing to remove.
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  ForgetPending(pending_slot_);
  pending_slot_ = -1;
}

#include "document/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "framework/services.h"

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
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

SafeFileWriter::SafeFileWriter(std::string target) : target_(ResolveTarget(target)) {}

SafeFileWriter::~SafeFileWriter() {
  Abandon();
}

int SafeFileWriter::Open() {
  Abandon();
  if (const int refused = CheckReplaceable(target_); refused != 0)
    return refused;
  struct stat st {};
  std::string pattern = target_ + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0)
    return errno;
  // Keep the permissions of the file being replaced, or give a new file the
  // permissions an ordinary create would.
  const mode_t mode =
      stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  fchmod(fd, mode);
  temp_.assign(name.data());
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int err = errno;
    close(fd);
    unlink(temp_.c_str());
    temp_.clear();
    return err;
  }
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
    unlink(temp_.c_str());
  }
  temp_.clear();
  return err;
}

void SafeFileWriter::Abandon() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

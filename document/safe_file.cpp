/*
 * Replaces a file in stages: Open makes a temporary file in the target's own directory, the caller
 * writes to its stream, and Commit syncs it and renames it over the target. file_ and temp_ hold
 * the state between those calls; Commit clears both, so the destructor's Abandon does nothing
 * afterwards.
 */
#include "document/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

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

mode_t CurrentUmask() {
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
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
  struct stat st {};
  if (stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return EISDIR;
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
  // mkstemp creates the file for its owner alone, so the mode is set explicitly.
  fchmod(fd, mode);
  temp_.assign(name.data());
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    // Saved first because close and unlink may change errno.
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
  // The stream is closed even after an error, and the first error is the one reported.
  if (std::fclose(file_) != 0 && err == 0)
    err = errno ? errno : EIO;
  file_ = nullptr;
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

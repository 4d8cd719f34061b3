/*
 * Works on paths as text, and opens or stats files where the file itself matters. Readability
 * checks go through OpenForReading, which on success hands over a descriptor that the caller must
 * close. The identity functions reduce a stat result to plain values, so that two states of a file
 * can be compared with ==.
 */
#include "framework/core/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace framework {
namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  return std::filesystem::path(path).replace_extension(extension).string();
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty())
    return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // On an error the caller gets its own path back, which may still be relative.
  return error ? path : absolute.lexically_normal().string();
}

bool HasJpegExtension(const std::string& path) {
  const std::string name = FileName(path);
  return std::any_of(kJpegExtensions.begin(), kJpegExtensions.end(), [&](std::string_view ext) {
    // The size test must come first: for a name such as "a" the comparison would otherwise start
    // before the name's beginning. Only the name's letters are lowered, since the table is in
    // lower case already.
    return name.size() >= ext.size() &&
           std::equal(ext.begin(), ext.end(), name.end() - static_cast<std::ptrdiff_t>(ext.size()),
                      [](char a, char b) { return a == LowerAscii(b); });
  });
}

int OpenForReading(const std::string& path, struct stat* status) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  if (fstat(fd, status) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // close may overwrite errno, from which CheckReadable reports why the open failed.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool IsReadableFile(const std::string& path) {
  struct stat st {};
  const int fd = OpenForReading(path, &st);
  if (fd < 0)
    return false;
  close(fd);
  return S_ISREG(st.st_mode);
}

namespace {

std::int64_t Nanoseconds(const timespec& t) {
  // Widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(status.st_dev);
  id.inode = static_cast<std::uint64_t>(status.st_ino);
  id.size = static_cast<std::int64_t>(status.st_size);
  id.modified_ns = Nanoseconds(status.st_mtim);
  id.changed_ns = Nanoseconds(status.st_ctim);
  return id;
}

std::optional<FileIdentity> RegularFileIdentity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  return IdentityOf(status);
}

}  // namespace framework

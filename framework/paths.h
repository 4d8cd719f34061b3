// File names and extensions of paths, as std::filesystem splits them: the
// file name is what follows the last '/', and a name's extension starts at its
// last '.' unless that is its first character ("photo.jpg" has ".jpg",
// ".bashrc", "." and ".." have none).
#ifndef FRAMEWORK_PATHS_H
#define FRAMEWORK_PATHS_H

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace framework {

// The last component of `path`: "" when it is empty or ends in '/'.
std::string FileName(const std::string& path);

// `path` with the extension of its file name replaced by `extension` (dot
// included), or with `extension` appended when the name has none.
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// True when the file name ends in ".jpg" in any case; a name that is only
// ".jpg" counts too.
bool HasJpgExtension(const std::string& path);

// Opens `path` for reading without waiting on it (a named pipe with no writer
// is refused rather than waited for), then puts the descriptor in blocking
// mode: the descriptor, with the file's status in *status; -1 with errno set
// when it cannot be opened.
int OpenForReading(const std::string& path, struct stat* status);

// What tells one version of a file from another: the file itself (device and
// inode), its size, and its modification and change times to the
// nanosecond. A file renamed over another is another inode; one written
// again in place has a new change time, which no program can set back as it
// can the modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const struct stat& status);
// The identity of the regular file `path` names, symbolic links followed;
// none when it cannot be read or is no regular file.
std::optional<FileIdentity> RegularFileIdentity(const std::string& path);

}  // namespace framework

#endif  // FRAMEWORK_PATHS_H

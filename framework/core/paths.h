// File names and extensions of paths, as std::filesystem splits them: the
// file name is what follows the last '/', and a name's extension starts at its
// last '.' unless that is its first character ("photo.jpg" has ".jpg",
// ".bashrc", "." and ".." have none).
#ifndef FRAMEWORK_CORE_PATHS_H
#define FRAMEWORK_CORE_PATHS_H

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// The last component of `path`: "" when it is empty or ends in '/'.
std::string FileName(const std::string& path);

// `path` with the extension of its file name replaced by `extension` (dot
// included), or with `extension` appended when the name has none.
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// `path` made absolute against the working folder and lexically normal
// ("a/./b/../c" in /w gives "/w/a/c"), symbolic links left as they are: a name
// that still means the same file once the working folder has changed. An
// empty path stays empty.
std::string AbsolutePath(const std::string& path);

// The extensions, dot included, that say a file holds a JPEG picture: what
// the viewer lists in a folder, and what a save writes as JPEG.
inline constexpr std::array<std::string_view, 4> kJpegExtensions = {".jpg", ".jpeg", ".jpe",
                                                                    ".jfif"};

// True when the file name ends in one of kJpegExtensions in any case; a name
// that is only such an extension (".jpg") counts too.
bool HasJpegExtension(const std::string& path);

// Opens `path` for reading without waiting on it (a named pipe with no writer
// is refused rather than waited for), then puts the descriptor in blocking
// mode: the descriptor, with the file's status in *status; -1 with errno set
// when it cannot be opened.
int OpenForReading(const std::string& path, struct stat* status);

// Whether `path` is a regular file that can be opened for reading. Never
// waits: a named pipe is no such file, whether or not anyone writes to it.
bool IsReadableFile(const std::string& path);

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

#endif  // FRAMEWORK_CORE_PATHS_H

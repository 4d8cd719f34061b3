// Writing a file so that a failure never destroys the file that stood there:
// the bytes go to a temporary file beside the target, which replaces the
// target by a rename only once it is complete and flushed to disk.
//
// The temporary file is named after the target, "photo.jpg.kestrova-Ab3xY9"
// (the target's name, kTemporaryMark and six letters or digits), so that a
// user can tell at once what it is. A process killed while it writes leaves
// one behind; the next write into the same folder removes such files of ours
// once they are a day old, and a process that sets up
// CRemoveTemporariesOnSignals removes its own when a signal ends it.
#ifndef DOCUMENT_SAFE_FILE_H
#define DOCUMENT_SAFE_FILE_H

#include <signal.h>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>

// How old a temporary file left by another write must be before a write to
// the same target removes it: old enough that no write can still be under
// way in it.
inline constexpr std::time_t kStaleTemporaryAge = 24 * 60 * 60;

// What stands between a target's name and the six random letters of its
// temporary file's name.
inline constexpr const char* kTemporaryMark = ".kestrova-";

// The signals that CRemoveTemporariesOnSignals lets remove the temporary
// files before they end the process.
inline constexpr int kTemporaryRemovingSignals[] = {SIGINT, SIGTERM, SIGHUP};

class SafeFileWriter {
 public:
  explicit SafeFileWriter(std::string target);
  ~SafeFileWriter();
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  // Creates the temporary file. Returns 0 or an errno value; a target that is
  // not a regular file (framework::kErrorNotRegularFile, EISDIR) is refused
  // before anything is written. A link to a regular file is written through:
  // the file it leads to is replaced and the link stays. Temporary files
  // left in the target's folder by writes that never ended, regular files of
  // this user older than kStaleTemporaryAge, are removed first (a folder is
  // looked through once an hour at the most).
  int Open();
  // The temporary file's stream, valid between Open and Commit.
  std::FILE* file() { return file_; }
  // Flushes, syncs and closes the temporary file and renames it over the
  // target. Returns 0 or an errno value; on failure the target is untouched
  // and the temporary file is removed.
  int Commit();
  // Drops the temporary file; the target is untouched.
  void Abandon();

 private:
  // Removes the temporary file and forgets it.
  void RemoveTemporary();

  std::string target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // file_'s, kept until file_ is closed
  int pending_slot_ = -1;           // where the temporary file is known to the signal handler
};

// The temporary file's stream buffer.
inline constexpr std::size_t kWriteBufferBytes = std::size_t{1} << 20;

// How many writes at once have their temporary files removed on a signal.
inline constexpr int kMostPendingTemporaries = 8;

// Removes the temporary files of the writes under way. Safe to call from a
// signal handler.
void RemovePendingTemporaries();

// While it lives, SIGINT, SIGTERM and SIGHUP first remove the temporary files
// of the writes under way and then end the process as they would have, so
// that its exit status still names the signal. A signal the process ignores
// stays ignored. SIGXFSZ is ignored, so that a write beyond the file size
// limit fails (EFBIG) and removes its temporary file, where the signal
// would have ended the process with the file left behind.
class CRemoveTemporariesOnSignals {
 public:
  CRemoveTemporariesOnSignals();
  ~CRemoveTemporariesOnSignals();
  CRemoveTemporariesOnSignals(const CRemoveTemporariesOnSignals&) = delete;
  CRemoveTemporariesOnSignals& operator=(const CRemoveTemporariesOnSignals&) = delete;

 private:
  struct sigaction m_previous[std::size(kTemporaryRemovingSignals)] = {};
  bool m_bInstalled[std::size(kTemporaryRemovingSignals)] = {};
  struct sigaction m_previousFileSize = {};
  bool m_bFileSizeIgnored = false;
};

#endif  // DOCUMENT_SAFE_FILE_H

// Writing a file so that a failure never destroys the file that stood there:
// the bytes go to a temporary file beside the target, which replaces the
// target by a rename only once it is complete and flushed to disk.
#ifndef DOCUMENT_SAFE_FILE_H
#define DOCUMENT_SAFE_FILE_H

#include <cstdio>
#include <string>

class SafeFileWriter {
 public:
  explicit SafeFileWriter(std::string target);
  ~SafeFileWriter();
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  // Creates the temporary file. Returns 0 or an errno value; a target that is
  // not a regular file (framework::kErrorNotRegularFile, EISDIR) is refused
  // before anything is written. A link to a regular file is written through:
  // the file it leads to is replaced and the link stays.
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
  std::string target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
};

#endif  // DOCUMENT_SAFE_FILE_H

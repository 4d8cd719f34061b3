// Shared helpers for tests: corpus paths, temporary folders, synthetic pictures.
#ifndef TESTS_SUPPORT_TEST_IMAGES_H
#define TESTS_SUPPORT_TEST_IMAGES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

std::string CorpusPath(const std::string& name);  // a file of the JPEG corpus
std::string KodakPath(int index);                 // kodimNN.png, 1 ... 24

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes a folder unwritable for the lifetime of the object, for root too (the
// immutable attribute) where the file system allows it. ok() tells whether it
// could.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(const std::string& path);
  ~ReadOnlyDir();
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
  bool immutable_ = false;
};

// Subjects the calling thread to the permission bits of files for its
// lifetime, as any user but root is: CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH
// leave its effective capabilities, and come back afterwards. (Without them a
// file of mode 0000 cannot be read, whoever runs the tests.) ok() tells
// whether it could.
class ScopedPermissionChecks {
 public:
  ScopedPermissionChecks();
  ~ScopedPermissionChecks();
  ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
  ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool dropped_ = false;
  std::uint32_t effective_[2] = {0, 0};
};

// A greyscale baseline JPEG whose frame header claims width x height pixels,
// and whose data stop short of any such picture: for the size limits.
std::vector<unsigned char> JpegClaimingSize(int width, int height);

// Runs fn in a child process whose files may grow to at most `bytes` (a stand-in
// for a full disk: writes fail part-way) and returns what fn returned there.
bool RunWithFileSizeLimit(std::size_t bytes, const std::function<bool()>& fn);

// Runs fn in a child process that may map at most `extra_bytes` more memory
// than it has when fn starts (a stand-in for memory running out), and returns
// what fn returned there.
bool RunWithMemoryLimit(std::size_t extra_bytes, const std::function<bool()>& fn);

// What a save may find in the place of the file it writes and must never
// replace: a device node (as /dev/null), a named pipe, a socket, or a link to
// one of them or to nothing.
enum class SpecialFile { kDevice, kPipe, kSocket, kLinkToPipe, kLinkToDevice, kLinkToNothing };
// All of them, in that order, and a name for each that a test name can carry.
// Watches `dir` until an entry that `matches` takes has one of the inotify
// events of `mask` (true), or until the child `pid` ends first (false, with
// its status).
bool WaitForEntry(const std::string& dir, std::uint32_t mask,
                  const std::function<bool(const std::string&)>& matches, pid_t pid, int* status);

std::vector<SpecialFile> AllSpecialFiles();
std::string SpecialFileName(SpecialFile kind);
// A readable name for a case of a special file and a target file name: the
// kind and the name's last three letters ("pipe_jpg").
std::string SpecialFileCaseName(SpecialFile kind, const std::string& target);
void PrintTo(SpecialFile kind, std::ostream* os);
// Makes one at `path` (a link's target beside it); false, with the reason in
// *why_not, where this process cannot (a device node needs root).
bool MakeSpecialFile(SpecialFile kind, const std::string& path, std::string* why_not);
// What stands at `path`, links not followed, and where a link leads: "pipe",
// "device 1,3", "link to x (pipe)", "none"...; equal before and after an
// operation that leaves the file alone.
std::string DescribeFile(const std::string& path);

// Sets the modification time of what stands at `path` (a link itself, not
// what it leads to) to `hours` before now.
bool SetHoursOld(const std::string& path, int hours);

// Number of entries in a folder.
int CountEntries(const std::string& dir);

std::vector<unsigned char> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// A smooth colour test picture, packed rows of `channels` bytes (blue first).
std::vector<unsigned char> Gradient(int width, int height, int channels);

// Writes a packed blue-green-red picture as a JPEG through the codec layer,
// by default with full-resolution colour.
int WriteJpeg(const std::string& path, const std::vector<unsigned char>& bgr, int width, int height,
              int quality = 95, bool half_colour = false);

// A packed blue-green-red picture as it comes back from a JPEG of that quality
// with colour at half resolution both ways (4:2:0), as cameras write; empty
// where the round trip fails.
std::vector<unsigned char> JpegRoundTrip(const std::vector<unsigned char>& bgr, int width,
                                         int height, int quality);

// Peak signal-to-noise ratio of two byte buffers, in dB (99 when identical).
double Psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

// Deterministic Gaussian noise of standard deviation sigma added to every byte,
// clipped and rounded.
std::vector<unsigned char> AddNoise(const std::vector<unsigned char>& clean, double sigma,
                                    std::uint32_t seed);

// White noise samples (3 a pixel, width x height pixels) correlated over
// neighbouring pixels, as demosaicing leaves a camera's: each sample summed
// over its channel's 3 x 3 neighbourhood (edges repeated) and divided by 3,
// which keeps the standard deviation.
std::vector<double> ThroughBox(const std::vector<double>& white, int width, int height);

// Gaussian noise of standard deviation sigma through ThroughBox added to a
// picture of `channels` bytes a pixel, a fourth byte left alone; clipped and
// rounded.
std::vector<unsigned char> AddBoxNoise(const std::vector<unsigned char>& clean, int width,
                                       int height, int channels, double sigma, std::uint32_t seed);

// A Kodak picture as packed blue-green-red rows.
bool LoadKodak(int index, int* width, int* height, std::vector<unsigned char>* bgr);
// A picture of the JPEG corpus, the same way.
bool LoadCorpusPicture(const std::string& name, int* width, int* height,
                       std::vector<unsigned char>* bgr);
// The width x height part of a Kodak picture whose top left pixel is (x, y),
// as packed blue-green-red rows.
bool LoadKodakCrop(int picture, int x, int y, int width, int height,
                   std::vector<unsigned char>* crop);
// The same part of a picture of the JPEG corpus.
bool LoadCorpusCrop(const std::string& name, int x, int y, int width, int height,
                    std::vector<unsigned char>* crop);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TEST_IMAGES_H

/*
 * Supplies tests with pictures, unusual files and restricted surroundings, and measures what comes
 * of them. Picture files go through DecodeToBgr, which turns the red-first rows of StbDecode into
 * blue-first ones; the crop loaders and JpegRoundTrip build on it. WriteJpeg goes the other way
 * through the codec layer, so a round trip is written by one codec and read back by another. The
 * scoped objects change a folder or the calling thread and undo that on destruction, so they must
 * go in the reverse order of their creation. Resource limits are set in a forked child and leave
 * the test process as it was.
 */
#include "tests/support/test_images.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "document/ijl.h"
#include "tests/support/stb_decoder.h"

namespace testing_support {

std::string CorpusPath(const std::string& name) {
  return std::string(KESTROVA_TESTDATA) + "/jpeg/" + name;
}

std::string KodakPath(int index) {
  char name[32];
  // The number is padded to two digits: index 7 gives "/kodak/kodim07.png", 18 characters and the
  // terminator, well within the buffer.
  std::snprintf(name, sizeof name, "/kodak/kodim%02d.png", index);
  return std::string(KESTROVA_TESTDATA) + name;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the six X's in place, so it needs a writable, terminated
  // copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Errors go into ec rather than being thrown, since an exception leaving a destructor would end
  // the test program.
  std::error_code ec;
  // Make everything writable again so that read-only test folders go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Done before the iterator moves on, because moving on is what opens a subfolder: one of mode
    // 0000 has to be readable by then.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The loop visits only what lies inside the folder, so the folder itself needs its own call;
  // without write permission its entries could not be unlinked.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

namespace {
// Reads the attribute flags first and changes a single bit, so that the folder's other attributes
// survive. Gives false where the file system does not support these flags or the process may not
// change them.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0)
    return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}
}  // namespace

// Root is not held back by mode bits, hence the immutable attribute for it and plain mode 0555 for
// other users. An immutable folder cannot be emptied or removed, so this object must be destroyed
// before the TempDir that holds the folder: declare it after that one.
ReadOnlyDir::ReadOnlyDir(const std::string& path) : path_(path) {
  if (geteuid() == 0) {
    immutable_ = ok_ = SetImmutable(path_, true);
  } else {
    ok_ = chmod(path_.c_str(), 0555) == 0;
  }
}

ReadOnlyDir::~ReadOnlyDir() {
  // immutable_ tells which of the two ways was taken. The other way ends at mode 0755, whatever
  // the mode was before.
  if (immutable_)
    SetImmutable(path_, false);
  else if (ok_)
    chmod(path_.c_str(), 0755);
}

namespace {

// Both capability numbers are below 32, so their bits lie in the first of the two data words that
// version 3 of the interface uses.
constexpr std::uint32_t kFileAccessCapabilities =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool GetCapabilities(__user_cap_data_struct (&data)[2]) {
  // The 0 is the thread to act on: the calling one. Version 3 fills two structures, which is why
  // the parameter is a reference to an array of exactly two.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

ScopedPermissionChecks::ScopedPermissionChecks() {
  __user_cap_data_struct data[2] = {};
  if (!GetCapabilities(data))
    return;
  // Saved before the bits are cleared, for the destructor to put back.
  effective_[0] = data[0].effective;
  effective_[1] = data[1].effective;
  if ((data[0].effective & kFileAccessCapabilities) == 0) {
    ok_ = true;  // subject to them already
    return;
  }
  // Only the effective set loses the bits. They stay in the permitted set, without which the
  // destructor could not raise them again.
  data[0].effective &= ~kFileAccessCapabilities;
  // dropped_ stays false where nothing was changed, so that the destructor then does nothing.
  dropped_ = ok_ = SetCapabilities(data);
}

ScopedPermissionChecks::~ScopedPermissionChecks() {
  // Reads the current sets again and replaces just the effective words, leaving permitted and
  // inheritable as they are now. Capabilities belong to a thread, so this must run on the thread
  // that constructed the object.
  __user_cap_data_struct data[2] = {};
  if (!dropped_ || !GetCapabilities(data))
    return;
  data[0].effective = effective_[0];
  data[1].effective = effective_[1];
  SetCapabilities(data);
}

std::vector<unsigned char> JpegClaimingSize(int width, int height) {
  std::vector<unsigned char> bytes = ReadFileBytes(CorpusPath("bad_65535x65535.jpg"));
  // Starts after the two bytes of the start-of-image marker. The bound keeps i + 8, the last byte
  // written below, inside the buffer.
  for (std::size_t i = 2; i + 8 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      // After the marker FF C0 come two bytes of length and one of precision, then height and
      // width, high byte first. A width of 300 (0x012C) puts 01 at i + 7 and 2C at i + 8. Only the
      // low 16 bits of each size fit.
      bytes[i + 5] = static_cast<unsigned char>(height >> 8);
      bytes[i + 6] = static_cast<unsigned char>(height & 0xFF);
      bytes[i + 7] = static_cast<unsigned char>(width >> 8);
      bytes[i + 8] = static_cast<unsigned char>(width & 0xFF);
      return bytes;
    }
  }
  // No baseline frame header found, which is also the outcome when the corpus file could not be
  // read.
  return {};
}

namespace {

// Runs fn in a child process under the given resource limit.
bool RunWithLimit(int resource, rlim_t limit, const std::function<bool()>& fn) {
  // Being a copy, the child can take a limit that the tests after it must not inherit. Whatever fn
  // changes in memory is lost with the child; only its result comes back, as the exit status.
  const pid_t pid = fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past a size limit fails instead
    struct rlimit lim {
      limit, limit
    };
    if (setrlimit(resource, &lim) != 0)
      _exit(1);
    // _exit rather than exit: the child must not run the parent's exit handlers or write out
    // buffered output copied from it.
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal, such as an abort when memory runs out, counts as false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool RunWithFileSizeLimit(std::size_t bytes, const std::function<bool()>& fn) {
  return RunWithLimit(RLIMIT_FSIZE, bytes, fn);
}

bool RunWithMemoryLimit(std::size_t extra_bytes, const std::function<bool()>& fn) {
  // The address space now (the child starts with the same): the first field
  // of statm, in pages.
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1)
      pages = 0;
    std::fclose(f);
  }
  // Without the present size no sensible limit can be worked out, so fn is not run at all.
  if (pages == 0)
    return false;
  // With 50000 pages of 4096 bytes in use, the limit is 204800000 bytes plus extra_bytes.
  return RunWithLimit(RLIMIT_AS, pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra_bytes,
                      fn);
}

bool WaitForEntry(const std::string& dir, std::uint32_t mask,
                  const std::function<bool(const std::string&)>& matches, pid_t pid, int* status) {
  // Entries that appeared before this watch was added are not reported, so what the child does
  // must come after it. When the result is true the child has not been waited for here, and
  // *status is untouched: reaping it is left to the caller.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(), mask) < 0) {
    ADD_FAILURE() << "inotify: " << std::strerror(errno);
    if (watch >= 0)
      close(watch);
    return false;
  }
  bool seen = false;
  while (!seen) {
    pollfd ready{watch, POLLIN, 0};
    // The child's end is looked for only when 50 ms pass without an event, so events already
    // queued when it ends are still read first.
    if (poll(&ready, 1, 50) > 0) {
      // Aligned because the records are read in place through inotify_event pointers.
      alignas(inotify_event) char events[4096];
      const ssize_t n = read(watch, events, sizeof events);
      // A failed read gives -1, and the loop is then skipped.
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // Events on the watched folder itself carry no name, hence the check of len.
        if (event->len > 0 && matches(event->name))
          seen = true;
        // Records vary in length: the fixed part is followed by len bytes of name with its
        // padding. With a fixed part of 16 and a len of 16, the next record starts 32 bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    } else if (waitpid(pid, status, WNOHANG) == pid) {
      break;
    }
  }
  close(watch);
  return seen;
}

std::vector<SpecialFile> AllSpecialFiles() {
  return {SpecialFile::kDevice,     SpecialFile::kPipe,         SpecialFile::kSocket,
          SpecialFile::kLinkToPipe, SpecialFile::kLinkToDevice, SpecialFile::kLinkToNothing};
}

std::string SpecialFileName(SpecialFile kind) {
  switch (kind) {
    case SpecialFile::kDevice:
      return "device";
    case SpecialFile::kPipe:
      return "pipe";
    case SpecialFile::kSocket:
      return "socket";
    case SpecialFile::kLinkToPipe:
      return "link_to_pipe";
    case SpecialFile::kLinkToDevice:
      return "link_to_device";
    case SpecialFile::kLinkToNothing:
      return "link_to_nothing";
  }
  return "unknown";
}

std::string SpecialFileCaseName(SpecialFile kind, const std::string& target) {
  // The target name needs at least three characters; with fewer the subtraction wraps round and
  // substr throws.
  return SpecialFileName(kind) + "_" + target.substr(target.size() - 3);
}

// GoogleTest finds this by argument-dependent lookup, so that failures and parameter listings show
// the name instead of raw bytes.
void PrintTo(SpecialFile kind, std::ostream* os) {
  *os << SpecialFileName(kind);
}

namespace {

bool MakeNullDevice(const std::string& path, std::string* why_not) {
  // Character device 1,3 is the null device on Linux; DescribeFile reports it as "device 1,3".
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    return true;
  *why_not =
      "cannot make a device node here (" + std::string(std::strerror(errno)) + "); it takes root";
  return false;
}

bool MakeSocket(const std::string& path, std::string* why_not) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since the copy below takes the terminator along.
  if (path.size() >= sizeof address.sun_path) {
    *why_not = "the socket's path is too long";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool made =
      fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // The reason is taken before close, which may overwrite errno.
  if (!made)
    *why_not = "cannot make a socket: " + std::string(std::strerror(errno));
  // Closing the descriptor does not remove the socket's entry: it stays in the folder for the test
  // to find.
  if (fd >= 0)
    close(fd);
  return made;
}

bool MakeLink(const std::string& path, const std::string& to, std::string* why_not) {
  // The link stores the text as given, and a relative one is resolved from the link's own folder,
  // so callers should pass absolute paths.
  if (symlink(to.c_str(), path.c_str()) == 0)
    return true;
  *why_not = "cannot make a link: " + std::string(std::strerror(errno));
  return false;
}

}  // namespace

bool MakeSpecialFile(SpecialFile kind, const std::string& path, std::string* why_not) {
  // For a path ending in "a.jpg" the target ends in "a.jpg.to". It counts as an entry of the
  // folder as well.
  const std::string to = path + ".to";
  switch (kind) {
    case SpecialFile::kDevice:
      return MakeNullDevice(path, why_not);
    case SpecialFile::kPipe:
      if (mkfifo(path.c_str(), 0644) == 0)
        return true;
      *why_not = "cannot make a pipe: " + std::string(std::strerror(errno));
      return false;
    case SpecialFile::kSocket:
      return MakeSocket(path, why_not);
    case SpecialFile::kLinkToPipe:
      // The target is made first, and a failure there skips the link, so *why_not holds the reason
      // for the step that failed.
      return MakeSpecialFile(SpecialFile::kPipe, to, why_not) && MakeLink(path, to, why_not);
    case SpecialFile::kLinkToDevice:
      return MakeSpecialFile(SpecialFile::kDevice, to, why_not) && MakeLink(path, to, why_not);
    case SpecialFile::kLinkToNothing:
      // Nothing is created at the target, so the link dangles as long as no such file is there
      // already.
      return MakeLink(path, to, why_not);
  }
  return false;
}

std::string DescribeFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0)
    return "none";
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      // Only the size is told: a change of content that keeps the length does not show here, and
      // takes ReadFileBytes to see.
      return "file of " + std::to_string(st.st_size) + " bytes";
    case S_IFDIR:
      return "folder";
    case S_IFIFO:
      return "pipe";
    case S_IFSOCK:
      return "socket";
    case S_IFCHR:
      return "device " + std::to_string(major(st.st_rdev)) + "," +
             std::to_string(minor(st.st_rdev));
    case S_IFBLK:
      return "block device";
    case S_IFLNK: {
      std::string to(4096, '\0');
      const ssize_t n = readlink(path.c_str(), to.data(), to.size());
      // readlink returns a length and adds no terminator, so the string is cut to it; a failure
      // leaves it empty.
      to.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      // The target is described in the same way, so a chain of links nests one pair of brackets
      // for each link.
      return "link to " + to + " (" + DescribeFile(to) + ")";
    }
    default:
      return "other";
  }
}

bool SetHoursOld(const std::string& path, int hours) {
  timespec times[2] = {};
  // Sets the access time along with the modification time. With 3 hours both lie 10800 seconds
  // back, in whole seconds.
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - static_cast<std::time_t>(hours) * 3600;
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

int CountEntries(const std::string& dir) {
  int entries = 0;
  // Counts direct entries only, hidden ones included, but not "." and "..". Throws when the folder
  // cannot be opened.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    (void)e, ++entries;
  return entries;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  // A file that cannot be opened reads as empty, so a missing file and one of no bytes look alike
  // to the caller.
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> Gradient(int width, int height, int channels) {
  std::vector<unsigned char> px(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &px[(static_cast<size_t>(y) * width + x) * channels];
      // Runs from 40 to 200 across the width: with width 5, x = 2 gives 40 + 320 / 4 = 120. The
      // max avoids a division by zero for a picture one pixel wide.
      p[0] = static_cast<unsigned char>(40 + 160 * x / std::max(1, width - 1));
      p[1] = static_cast<unsigned char>(40 + 160 * y / std::max(1, height - 1));
      // Stays between 60 and 180, so none of the three colours comes near clipping when noise of
      // moderate strength is added.
      p[2] = static_cast<unsigned char>(120 + 60 * std::sin(0.05 * (x + y)));
      if (channels == 4)
        p[3] = static_cast<unsigned char>(100 + (x * 7 + y * 3) % 150);
    }
  }
  return px;
}

int WriteJpeg(const std::string& path, const std::vector<unsigned char>& bgr, int width, int height,
              int quality, bool half_colour) {
  IjlRecord p(path);
  // The record's field is not const; the picture is only the source of the write here.
  p->DIBBytes = const_cast<unsigned char*>(bgr.data());
  p->DIBWidth = p->JPGWidth = width;
  p->DIBHeight = p->JPGHeight = height;
  p->JPGSubsampling = half_colour ? IJL_411 : IJL_NONE;
  p->jquality = quality;
  return ijlWrite(p.get(), IJL_JFILE_WRITEWHOLEIMAGE);
}

double Psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  // Buffers that cannot be compared score 0, so a test that asks for a minimum quality fails on
  // them.
  if (a.size() != b.size() || a.empty())
    return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  // Equal buffers would divide by zero below.
  if (sum == 0.0)
    return 99.0;
  // If each byte is off by 5, the mean square is 25 and the result is 10 * log10(65025 / 25),
  // about 34.15 dB.
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

std::vector<unsigned char> AddNoise(const std::vector<unsigned char>& clean, double sigma,
                                    std::uint32_t seed) {
  // A fixed seed repeats the same noise in each run with the same standard library; the standard
  // leaves the algorithm of normal_distribution open, so another library may give other bytes.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<unsigned char> out(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    const double v = std::round(clean[i] + noise(rng));
    out[i] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
  }
  return out;
}

std::vector<double> ThroughBox(const std::vector<double>& white, int width, int height) {
  std::vector<double> out(white.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Clamping repeats the edge samples. At a corner the weights become 4, 2, 2 and 1.
            const int yy = std::clamp(y + dy, 0, height - 1), xx = std::clamp(x + dx, 0, width - 1);
            sum += white[(static_cast<std::size_t>(yy) * width + xx) * 3 + c];
          }
        // Nine independent samples add up to three times the deviation of one, hence 3 and not 9.
        // At a corner, with the weights above, the deviation is 5 / 3 of sigma instead.
        out[(static_cast<std::size_t>(y) * width + x) * 3 + c] = sum / 3.0;
      }
  return out;
}

std::vector<unsigned char> AddBoxNoise(const std::vector<unsigned char>& clean, int width,
                                       int height, int channels, double sigma, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, sigma);
  // Three samples a pixel whatever `channels` is, as ThroughBox expects.
  std::vector<double> white(static_cast<std::size_t>(width) * height * 3);
  for (double& e : white)
    e = normal(rng);
  const std::vector<double> noise = ThroughBox(white, width, height);
  std::vector<unsigned char> out = clean;
  for (std::size_t p = 0; p < noise.size() / 3; ++p)
    for (int c = 0; c < 3; ++c) {
      // The two buffers advance by different steps: with 4 channels, pixel 2 has its colours in
      // bytes 8 to 10 and its noise in samples 6 to 8, and byte 11 is left as it was.
      unsigned char& v = out[p * channels + c];
      // Clamped before the cast: 250 plus 9 becomes 255 rather than wrapping round to 3.
      v = static_cast<unsigned char>(std::clamp(std::lround(v + noise[p * 3 + c]), 0L, 255L));
    }
  return out;
}

namespace {

// A picture file decoded into packed blue-green-red rows.
bool DecodeToBgr(const std::string& path, int* width, int* height,
                 std::vector<unsigned char>* bgr) {
  std::vector<unsigned char> rgb;
  if (!StbDecode(path, width, height, &rgb))
    return false;
  bgr->resize(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    (*bgr)[i] = rgb[i + 2];
    (*bgr)[i + 1] = rgb[i + 1];
    (*bgr)[i + 2] = rgb[i];
  }
  return true;
}

// The width x height part of the picture file at `path` whose top left pixel
// is (x, y), as packed blue-green-red rows.
bool LoadCrop(const std::string& path, int x, int y, int width, int height,
              std::vector<unsigned char>* crop) {
  int w = 0, h = 0;
  std::vector<unsigned char> full;
  // Only the right and bottom edges are compared, so x and y must not be negative. In a picture
  // 768 wide, x = 700 with width 100 reaches 800 and is refused, leaving *crop as it was.
  if (!DecodeToBgr(path, &w, &h, &full) || x + width > w || y + height > h)
    return false;
  crop->clear();
  // Copies one row slice at a time: in a picture 768 wide, x = 10 and row 2 start at byte (2 * 768
  // + 10) * 3 = 4638.
  for (int row = y; row < y + height; ++row)
    crop->insert(crop->end(), full.begin() + (static_cast<std::ptrdiff_t>(row) * w + x) * 3,
                 full.begin() + (static_cast<std::ptrdiff_t>(row) * w + x + width) * 3);
  return true;
}

}  // namespace

bool LoadKodak(int index, int* width, int* height, std::vector<unsigned char>* bgr) {
  return DecodeToBgr(KodakPath(index), width, height, bgr);
}

bool LoadCorpusPicture(const std::string& name, int* width, int* height,
                       std::vector<unsigned char>* bgr) {
  return DecodeToBgr(CorpusPath(name), width, height, bgr);
}

bool LoadKodakCrop(int picture, int x, int y, int width, int height,
                   std::vector<unsigned char>* crop) {
  return LoadCrop(KodakPath(picture), x, y, width, height, crop);
}

bool LoadCorpusCrop(const std::string& name, int x, int y, int width, int height,
                    std::vector<unsigned char>* crop) {
  return LoadCrop(CorpusPath(name), x, y, width, height, crop);
}

std::vector<unsigned char> JpegRoundTrip(const std::vector<unsigned char>& bgr, int width,
                                         int height, int quality) {
  // Lives until the picture has been decoded into memory, then takes the file with it.
  TempDir dir;
  const std::string path = dir.File("round_trip.jpg");
  std::vector<unsigned char> back;
  int w = 0, h = 0;
  // The order matters: the file is decoded only once written, and w and h are compared only once
  // decoded.
  if (WriteJpeg(path, bgr, width, height, quality, true) != IJL_OK ||
      !DecodeToBgr(path, &w, &h, &back) || w != width || h != height)
    return {};
  return back;
}

}  // namespace testing_support

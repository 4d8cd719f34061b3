// Helpers shared by the fuzz targets.
#ifndef FUZZ_FUZZ_INPUT_H
#define FUZZ_FUZZ_INPUT_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzz {

// Writes the input to a file of this process's own in /dev/shm (or /tmp), for
// the parts of the code that read files by name, and returns its path.
inline std::string WriteInputFile(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/kestrova-fuzz-" + std::to_string(getpid()) + ".jpg";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return path;
  if (size > 0)
    std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

// Consumes bytes from the front of the input.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return size_ > 0 ? (--size_, *data_++) : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  std::uint32_t U32() { return U16() | (static_cast<std::uint32_t>(U16()) << 16); }
  float Float() {
    const std::uint32_t bits = U32();
    float f;
    static_assert(sizeof f == sizeof bits);
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
  }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace fuzz

#endif  // FUZZ_FUZZ_INPUT_H

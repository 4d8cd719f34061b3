// Picture buffers of a picture's size come in pages of their own, asked to be
// backed by huge pages, and go back to the system whole when freed.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "document/pixel_buffer.h"

namespace {

// The flags (smaps' VmFlags) of the mapping that holds `address`; none when
// no mapping holds it.
std::optional<std::string> MappingFlags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0)
      return line.substr(8);
  }
  return std::nullopt;
}

bool SystemHasHugePages() {
  struct stat st {};
  return stat("/sys/kernel/mm/transparent_hugepage/enabled", &st) == 0;
}

struct SizeCase {
  const char* name;
  std::size_t bytes;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name << " (" << c.bytes << " bytes)";
}

class PictureBuffersInHugePages : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PictureBuffersInHugePages, StartOnAHugePageAskedToBeOne) {
  if (!SystemHasHugePages())
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  const PixelBuffer bits = AllocatePixels(GetParam().bytes);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bits.get()) % (std::uintptr_t{2} << 20), 0u);
  // Written from end to end: every byte is the buffer's.
  bits[0] = 1;
  bits[GetParam().bytes - 1] = 2;
  const std::optional<std::string> first = MappingFlags(bits.get());
  const std::optional<std::string> last = MappingFlags(bits.get() + GetParam().bytes - 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->find(" hg"), std::string::npos) << *first;
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(last->find(" hg"), std::string::npos) << *last;
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureBuffersInHugePages,
                         ::testing::Values(SizeCase{"Smallest", kMappedPixelBytes},
                                           SizeCase{"Camera24MP", std::size_t{6000} * 3 * 4000},
                                           SizeCase{"Corpus33MPPadded", std::size_t{23040} * 4320},
                                           SizeCase{"OddSize", kMappedPixelBytes * 3 + 4093}),
                         [](const ::testing::TestParamInfo<SizeCase>& c) { return c.param.name; });

TEST(PictureBufferRelease, GivesTheWholeMappingBack) {
  PixelBuffer bits = AllocatePixels(std::size_t{6000} * 3 * 4000);
  ASSERT_NE(bits, nullptr);
  const unsigned char* first = bits.get();
  const unsigned char* last = bits.get() + std::size_t{6000} * 3 * 4000 - 1;
  ASSERT_TRUE(MappingFlags(first).has_value());
  bits.reset();
  EXPECT_FALSE(MappingFlags(first).has_value());
  EXPECT_FALSE(MappingFlags(last).has_value());
}

TEST(PictureBufferRelease, TakesArraysMadeWithNew) {
  // Tests and benchmarks hand the document arrays of their own.
  PixelBuffer mapped = AllocatePixels(kMappedPixelBytes);
  ASSERT_NE(mapped, nullptr);
  const unsigned char* was_mapped = mapped.get();
  mapped = std::make_unique<unsigned char[]>(64);
  mapped[63] = 7;
  EXPECT_FALSE(MappingFlags(was_mapped).has_value());
  EXPECT_EQ(mapped.get_deleter().mapped_bytes, 0u);
}

}  // namespace

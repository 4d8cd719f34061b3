// EXIF orientation: reading the tag, and where each stored pixel lands.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/ijl_thumbnail.h"
#include "document/orientation.h"

namespace {

// Checks two halves of EXIF orientation handling: Orient moving the pixels of a stored picture,
// and ParseExifOrientation finding the tag in an APP1 payload. For the first, pixels are stamped
// with their stored coordinates, so the upright buffer itself tells where they went. For the
// second, small payloads are built in either byte order, some cut short or holding unusable
// entries, and 0 is the expected answer whenever no valid value is found.
enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

struct OrientationCase {
  const char* name;
  int orientation;
  Corner stored_top_left_lands;   // where the stored top-left pixel is seen
  Corner stored_top_right_lands;  // and the stored top-right one
};

class Orientations : public ::testing::TestWithParam<OrientationCase> {};

// Each pixel of a 3 x 2 picture (3 bytes a pixel, rows padded to 12 bytes)
// carries its own stored position; the upright picture tells where each went.
TEST_P(Orientations, EveryStoredPixelLandsWhereTheTagSays) {
  const OrientationCase& c = GetParam();
  constexpr int kWidth = 3, kHeight = 2, kStride = 12;
  // The filler reveals padding copied as pixels: a row holds 9 pixel bytes and 3 of padding, and
  // 0xEE is neither the marker 7 nor a coordinate in this picture.
  std::vector<std::uint8_t> stored(kStride * kHeight, 0xEE);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      stored[y * kStride + x * 3] = static_cast<std::uint8_t>(x);
      stored[y * kStride + x * 3 + 1] = static_cast<std::uint8_t>(y);
      stored[y * kStride + x * 3 + 2] = 7;
    }
  const bool swap = OrientationSwapsSides(c.orientation);
  // Quarter turns and transpositions exchange the sides, so orientation 6 makes the 3 x 2 picture
  // 2 wide and 3 high.
  const int w = swap ? kHeight : kWidth, h = swap ? kWidth : kHeight;
  // Rows round up to a multiple of 4 bytes: width 2 gives 6 bytes and a stride of 8, width 3 gives
  // 9 and a stride of 12.
  const std::size_t upright_stride = (std::size_t(w) * 3 + 3) / 4 * 4;
  const auto upright =
      Orient(stored.data(), kWidth, kHeight, 3, kStride, c.orientation, upright_stride);
  ASSERT_NE(upright, nullptr);

  auto at = [&](int ux, int uy) {
    const std::uint8_t* p = upright.get() + upright_stride * std::size_t(uy) + std::size_t(ux) * 3;
    EXPECT_EQ(p[2], 7) << "a whole pixel was moved";
    return std::pair<int, int>(p[0], p[1]);
  };
  auto corner = [&](Corner k) {
    return at(k == kTopRight || k == kBottomRight ? w - 1 : 0,
              k == kBottomLeft || k == kBottomRight ? h - 1 : 0);
  };
  EXPECT_EQ(corner(c.stored_top_left_lands), (std::pair<int, int>(0, 0)));
  // One corner leaves two candidates, a turn and a mirrored form (top-left staying put fits both 1
  // and 5); the second corner settles which.
  EXPECT_EQ(corner(c.stored_top_right_lands), (std::pair<int, int>(kWidth - 1, 0)));
  // Every stored pixel appears exactly once.
  std::vector<int> seen(kWidth * kHeight, 0);
  for (int uy = 0; uy < h; ++uy)
    for (int ux = 0; ux < w; ++ux) {
      const auto [x, y] = at(ux, uy);
      // These must stop the test rather than just record a failure, because x and y index seen
      // next, and a stray 0xEE would write far beyond its six elements.
      ASSERT_LT(x, kWidth);
      ASSERT_LT(y, kHeight);
      ++seen[y * kWidth + x];
    }
  EXPECT_EQ(seen, std::vector<int>(kWidth * kHeight, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Exif, Orientations,
    ::testing::Values(OrientationCase{"AsStored", 1, kTopLeft, kTopRight},
                      OrientationCase{"MirroredLeftRight", 2, kTopRight, kTopLeft},
                      OrientationCase{"Turned180", 3, kBottomRight, kBottomLeft},
                      OrientationCase{"MirroredTopBottom", 4, kBottomLeft, kBottomRight},
                      OrientationCase{"Transposed", 5, kTopLeft, kBottomLeft},
                      OrientationCase{"TurnedClockwise", 6, kTopRight, kBottomRight},
                      OrientationCase{"Transversed", 7, kBottomRight, kTopRight},
                      OrientationCase{"TurnedCounterClockwise", 8, kBottomLeft, kTopLeft},
                      OrientationCase{"UnknownValueAsStored", 9, kTopLeft, kTopRight}),
    [](const auto& p) { return std::string(p.param.name); });

// An EXIF APP1 payload with IFD0 holding the given entries (tag, type, value).
std::vector<std::uint8_t> Exif(bool little, std::vector<std::array<std::uint32_t, 3>> entries) {
  std::vector<std::uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](std::uint32_t v) {
    if (little) {
      out.push_back(std::uint8_t(v)), out.push_back(std::uint8_t(v >> 8));
    } else {
      out.push_back(std::uint8_t(v >> 8)), out.push_back(std::uint8_t(v));
    }
  };
  auto u32 = [&](std::uint32_t v) {
    if (little) {
      u16(v & 0xFFFF), u16(v >> 16);
    } else {
      u16(v >> 16), u16(v & 0xFFFF);
    }
  };
  out.push_back(little ? 'I' : 'M'), out.push_back(little ? 'I' : 'M');
  // 42 is TIFF's fixed check number. The 8 is the offset of IFD0, counted from the byte-order mark
  // and not from the "Exif" prefix, so the directory follows this header directly.
  u16(42), u32(8);
  u16(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [tag, type, value] : entries) {
    u16(tag), u16(type), u32(1);
    // A SHORT (type 3) occupies the first two bytes of the four-byte value field. Written as a u32
    // in big-endian order, it would land in the last two and read back as 0.
    if (type == 3)
      u16(value), u16(0);
    else
      u32(value);
  }
  // A zero offset to the next directory ends the chain.
  u32(0);
  return out;
}

struct TagCase {
  const char* name;
  std::vector<std::uint8_t> payload;
  int expected;
};

class OrientationTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(OrientationTags, ReadFromTheFirstDirectory) {
  const TagCase& c = GetParam();
  EXPECT_EQ(ijl_detail::ParseExifOrientation(c.payload.data(), c.payload.size()), c.expected);
}

std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> v, std::size_t keep) {
  // Meant for keep below the current size; a larger value would append zeros instead of cutting.
  v.resize(keep);
  return v;
}

// The first directory entry starts at byte 16 (6 prefix, 8 header, 2 count), so keeping 22 bytes
// leaves 6 of its 12: the tag is readable but its value is gone. LittleEndianSix puts another tag
// first, so the search has to step past an entry.
INSTANTIATE_TEST_SUITE_P(
    Payloads, OrientationTags,
    ::testing::Values(TagCase{"LittleEndianSix", Exif(true, {{0x010F, 2, 0}, {0x0112, 3, 6}}), 6},
                      TagCase{"BigEndianEight", Exif(false, {{0x0112, 3, 8}}), 8},
                      TagCase{"NoTag", Exif(true, {{0x010F, 2, 0}}), 0},
                      TagCase{"OutOfRange", Exif(true, {{0x0112, 3, 9}}), 0},
                      TagCase{"ZeroValue", Exif(true, {{0x0112, 3, 0}}), 0},
                      TagCase{"WrongType", Exif(true, {{0x0112, 4, 6}}), 0},
                      TagCase{"CutInsideTheEntry", Truncated(Exif(true, {{0x0112, 3, 6}}), 22), 0},
                      TagCase{"NotExif", std::vector<std::uint8_t>{'J', 'F', 'I', 'F', 0}, 0},
                      TagCase{"Empty", std::vector<std::uint8_t>{}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

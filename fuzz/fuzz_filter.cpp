// The filter library on arbitrary sizes, settings and types. Every failure
// must leave the buffer untouched; sizes whose byte count is huge must be
// refused without touching the buffer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kestrova/kestrova.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Reader in(data, size);
  const std::uint8_t shape = in.Byte();
  std::int32_t width, height;
  if (shape & 0x80) {
    // Arbitrary 32-bit sizes: only refusals are possible with a small buffer.
    width = static_cast<std::int32_t>(in.U32());
    height = static_cast<std::int32_t>(in.U32());
  } else {
    width = 1 + in.Byte() % 48;
    height = 1 + in.Byte() % 48;
  }
  const std::int32_t channels = static_cast<std::int32_t>(in.Byte() % 6);
  const std::int32_t type = static_cast<std::int32_t>(static_cast<std::int8_t>(in.Byte()));
  const float strength = (shape & 0x40) ? in.Float() : 0.08f + 0.06f * (in.Byte() % 8);
  const float secondary = (shape & 0x20) ? in.Float() : 0.1f * (in.Byte() % 4);
  const std::int32_t threads = 1 + (shape & 1);

  const bool small = width >= 1 && height >= 1 && channels >= 1 && width <= 48 * 48 * 5 &&
                     height <= 48 * 48 * 5 &&
                     std::int64_t{width} * height * channels <= 48 * 48 * 5;
  std::vector<unsigned char> pixels(small ? static_cast<std::size_t>(width) * height * channels
                                          : 64);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = in.size() ? in.Byte() : static_cast<unsigned char>(i * 37);
  const std::vector<unsigned char> before = pixels;

  if (!small) {
    // A call the library must refuse before it touches memory it was not
    // given: anything else would be the caller's fault, so it is not made.
    const bool must_refuse = width < 1 || height < 1 || (channels != 3 && channels != 4) ||
                             std::int64_t{width} * height > (std::int64_t{1} << 30) || type < 0 ||
                             type > 5 || !std::isfinite(strength) || !std::isfinite(secondary);
    if (!must_refuse)
      return 0;
    const std::int32_t r =
        KS_filterEx(pixels.data(), width, height, channels, strength, secondary, type, threads);
    if (r == KS_OK || pixels != before)
      std::abort();
    return 0;
  }
  const std::int32_t r =
      KS_filterEx(pixels.data(), width, height, channels, strength, secondary, type, threads);
  if (r != KS_OK) {
    if (pixels != before)
      std::abort();
    return 0;
  }
  if (channels == 4)
    for (std::size_t i = 3; i < pixels.size(); i += 4)
      if (pixels[i] != before[i])
        std::abort();
  // The other thread count gives the same bytes.
  std::vector<unsigned char> again = before;
  if (KS_filterEx(again.data(), width, height, channels, strength, secondary, type, 3 - threads) !=
          KS_OK ||
      again != pixels)
    std::abort();
  return 0;
}

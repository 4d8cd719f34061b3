// The codec layer on arbitrary bytes: header read with comment buffers of
// several sizes, then whole, one-eighth or thumbnail decode.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "document/ijl.h"
#include "fuzz/fuzz_input.h"

// The whole input is the file; its length picks the read mode, the comment
// buffer and the layout, so that real JPEG files are good seeds as they are.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t mode = size % 3 + 3 * ((size / 15) % 4) + 12 * ((size / 60) % 2);
  const std::size_t comment_choice = (size / 3) % 5;
  const std::string path = fuzz::WriteInputFile(data, size);

  static const std::uint16_t kCommentSizes[] = {0, 1, 16, 1024, 65535};  // five choices
  const std::uint16_t comment_size = kCommentSizes[comment_choice % 5];
  std::vector<char> comment(comment_size + 16u, '\x5a');

  IjlRecord p(path);
  p->jpeg_comment = comment_size > 0 ? comment.data() : nullptr;
  p->jpeg_comment_size = comment_size;
  int r = ijlRead(p.get(), IJL_JFILE_READPARAMS);
  // Nothing may be written past the buffer the caller gave.
  for (std::size_t i = comment_size; i < comment.size(); ++i)
    if (comment[i] != '\x5a')
      std::abort();
  if (r != IJL_OK && r != IJL_ERR_COM_BUFFER)
    return 0;
  if (p->JPGWidth <= 0 || p->JPGHeight <= 0 ||
      std::int64_t{p->JPGWidth} * p->JPGHeight > IJL_MAX_PIXELS)
    std::abort();  // a successful header read reports a usable size

  int width = p->JPGWidth, height = p->JPGHeight, channels = 3;
  IJLIOTYPE io = IJL_JFILE_READWHOLEIMAGE;
  switch (mode % 3) {
    case 0:
      if (std::int64_t{width} * height > (1 << 22))  // keep each run quick
        return 0;
      channels = p->JPGChannels == 4 ? 4 : 3;
      break;
    case 1:
      io = IJL_JFILE_READONEEIGHTH;
      width = (width + 7) / 8;
      height = (height + 7) / 8;
      channels = p->JPGChannels == 4 ? 4 : 3;
      break;
    default:
      if (p->JPGThumbWidth <= 0 || p->JPGThumbHeight <= 0)
        return 0;
      io = IJL_JFILE_READTHUMBNAIL;
      width = p->JPGThumbWidth;
      height = p->JPGThumbHeight;
      break;
  }
  if (std::int64_t{width} * height > (1 << 22)) {
    return 0;
  }
  const int pad = static_cast<int>((mode / 3) % 4);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * channels + pad) * height);
  p->DIBBytes = pixels.data();
  p->DIBWidth = width;
  p->DIBHeight = mode >= 12 ? -height : height;
  p->DIBPadBytes = pad;
  p->DIBChannels = channels;
  p->DIBColor = channels == 4 ? IJL_RGBA_FPX : IJL_BGR;
  r = ijlRead(p.get(), io);
  (void)r;
  return 0;
}

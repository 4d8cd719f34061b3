// Whole-process timing helper for the codec layer: decodes a JPEG to
// blue-green-red in memory, or encodes a binary PPM as a JPEG (quality 75,
// colour halved in both directions), as the document does. Compared against
// libjpeg-turbo's djpeg and cjpeg on the same files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "document/LumivexDoc.h"
#include "document/ijl.h"
#include "document/pixel_buffer.h"

namespace {

int Decode(const char* path) {
  IjlRecord p(path);
  int r = ijlRead(p.get(), IJL_JFILE_READPARAMS);
  if (r != IJL_OK)
    return std::fprintf(stderr, "%s\n", ijlErrorStr(r)), 1;
  const std::ptrdiff_t stride = PaddedStride(p->JPGWidth, 3);
  // The kind of buffer the document decodes into, filled by the decoder
  // alone.
  const PixelBuffer px = AllocatePixels(static_cast<size_t>(stride) * p->JPGHeight);
  if (px == nullptr)
    return std::fprintf(stderr, "%s\n", ijlErrorStr(IJL_MEMORY_ERROR)), 1;
  p->DIBBytes = px.get();
  p->DIBWidth = p->JPGWidth;
  p->DIBHeight = p->JPGHeight;
  p->DIBPadBytes = static_cast<int>(stride - p->JPGWidth * 3);
  r = ijlRead(p.get(), IJL_JFILE_READWHOLEIMAGE);
  if (r != IJL_OK)
    return std::fprintf(stderr, "%s\n", ijlErrorStr(r)), 1;
  return 0;
}

// The PPM is mapped rather than read, so that the figure is the encoder's and
// not that of copying 3 bytes a pixel into fresh memory first.
int Encode(const char* in, const char* out) {
  const int fd = open(in, O_RDONLY);
  if (fd < 0)
    return std::fprintf(stderr, "cannot open %s\n", in), 1;
  struct stat st {};
  fstat(fd, &st);
  const size_t size = static_cast<size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED)
    return std::fprintf(stderr, "cannot map %s\n", in), 1;
  const unsigned char* bytes = static_cast<const unsigned char*>(map);
  int w = 0, h = 0, maxval = 0, header = 0;
  if (std::sscanf(reinterpret_cast<const char*>(bytes), "P6 %d %d %d%n", &w, &h, &maxval,
                  &header) != 3 ||
      maxval != 255 || w <= 0 || h <= 0 ||
      size < static_cast<size_t>(header) + 1 + size_t{3} * w * h)
    return std::fprintf(stderr, "bad PPM\n"), 1;
  IjlRecord p(out);
  p->DIBBytes = const_cast<unsigned char*>(bytes + header + 1);
  p->DIBColor = IJL_RGB;
  p->DIBWidth = p->JPGWidth = w;
  p->DIBHeight = p->JPGHeight = h;
  const int r = ijlWrite(p.get(), IJL_JFILE_WRITEWHOLEIMAGE);
  munmap(map, size);
  if (r != IJL_OK)
    return std::fprintf(stderr, "%s\n", ijlErrorStr(r)), 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0)
    return Decode(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "encode") == 0)
    return Encode(argv[2], argv[3]);
  std::fprintf(stderr, "usage: codec_cli decode FILE.jpg | encode IN.ppm OUT.jpg\n");
  return 2;
}

// Whole-process timing helper for the codec layer: decodes a JPEG to
// blue-green-red in memory, or encodes a binary PPM as a JPEG (quality 75,
// colour halved in both directions), as the document does. Compared against
// libjpeg-turbo's djpeg and cjpeg on the same files.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ijl.h"

namespace {

int Decode(const char* path) {
  JPEG_CORE_PROPERTIES p;
  std::memset(&p, 0, sizeof p);
  ijlInit(&p);
  p.JPGFile = path;
  int r = ijlRead(&p, IJL_JFILE_READPARAMS);
  if (r != IJL_OK) return std::fprintf(stderr, "%s\n", ijlErrorStr(r)), 1;
  const int stride = (p.JPGWidth * 3 + 3) / 4 * 4;
  std::vector<unsigned char> px(static_cast<size_t>(stride) * p.JPGHeight);
  p.DIBBytes = px.data();
  p.DIBWidth = p.JPGWidth;
  p.DIBHeight = p.JPGHeight;
  p.DIBPadBytes = stride - p.JPGWidth * 3;
  r = ijlRead(&p, IJL_JFILE_READWHOLEIMAGE);
  ijlFree(&p);
  if (r != IJL_OK) return std::fprintf(stderr, "%s\n", ijlErrorStr(r)), 1;
  return 0;
}

int Encode(const char* in, const char* out) {
  std::ifstream f(in, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  if (magic != "P6" || maxval != 255 || w <= 0 || h <= 0) return std::fprintf(stderr, "bad PPM\n"), 1;
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  f.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  JPEG_CORE_PROPERTIES p;
  std::memset(&p, 0, sizeof p);
  ijlInit(&p);
  p.DIBBytes = rgb.data();
  p.DIBColor = IJL_RGB;
  p.DIBWidth = p.JPGWidth = w;
  p.DIBHeight = p.JPGHeight = h;
  p.JPGFile = out;
  const int r = ijlWrite(&p, IJL_JFILE_WRITEWHOLEIMAGE);
  ijlFree(&p);
  if (r != IJL_OK) return std::fprintf(stderr, "%s\n", ijlErrorStr(r)), 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "encode") == 0) return Encode(argv[2], argv[3]);
  std::fprintf(stderr, "usage: codec_cli decode FILE.jpg | encode IN.ppm OUT.jpg\n");
  return 2;
}

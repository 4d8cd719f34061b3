/*
 * Two ways of turning a picture file into packed 8-bit red-green-blue rows: stb_image inside this
 * process, and the external djpeg program read through a pipe. The first macro must precede the
 * include, since it makes the header emit its function bodies here. Both functions touch their
 * outputs only after a complete decode.
 */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "tests/support/stb_decoder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace testing_support {

bool StbDecode(const std::string& path, int* width, int* height, std::vector<unsigned char>* rgb) {
  int w = 0, h = 0, n = 0;
  // The final 3 asks for three channels whatever the file holds, so the size below does not depend
  // on n.
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (data == nullptr)
    return false;
  rgb->assign(data, data + static_cast<size_t>(w) * h * 3);
  stbi_image_free(data);
  *width = w;
  *height = h;
  return true;
}

bool DjpegDecode(const std::string& path, int* width, int* height,
                 std::vector<unsigned char>* rgb) {
  const std::string command = "djpeg -ppm '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return false;
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    data.insert(data.end(), buf, buf + n);
  pclose(pipe);
  // P6 header: magic, width, height, maxval, one white-space byte.
  size_t pos = 0;
  auto token = [&]() {
    while (pos < data.size() && isspace(data[pos]))
      ++pos;
    std::string t;
    while (pos < data.size() && !isspace(data[pos]))
      t += static_cast<char>(data[pos++]);
    return t;
  };
  // If djpeg cannot run or rejects the file, no header arrives and this test fails.
  if (token() != "P6")
    return false;
  const int w = std::atoi(token().c_str());
  const int h = std::atoi(token().c_str());
  if (token() != "255" || w <= 0 || h <= 0)
    return false;
  ++pos;
  const size_t bytes = static_cast<size_t>(w) * h * 3;
  // "P6\n2 1\n255\n" is 11 bytes, so a 2 x 1 picture needs 11 + 6 = 17.
  if (data.size() < pos + bytes)
    return false;
  rgb->assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + bytes));
  *width = w;
  *height = h;
  return true;
}

}  // namespace testing_support

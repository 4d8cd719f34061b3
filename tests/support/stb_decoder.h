// Independent decoders for comparison in tests.
#ifndef TESTS_SUPPORT_STB_DECODER_H
#define TESTS_SUPPORT_STB_DECODER_H

#include <string>
#include <vector>

namespace testing_support {

// Decodes a JPEG or PNG file with stb_image into packed red-green-blue rows.
// Four-component JPEGs come out as stb reads them: Adobe inverted CMYK.
bool StbDecode(const std::string& path, int* width, int* height, std::vector<unsigned char>* rgb);

// Decodes a three-component JPEG with libjpeg-turbo's djpeg program.
bool DjpegDecode(const std::string& path, int* width, int* height, std::vector<unsigned char>* rgb);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_STB_DECODER_H

/*
 * Writes good and damaged picture files and turns documents into byte vectors that tests can
 * compare. ColdOpenBytes opens a path in a new document and hands it to PictureBytes, giving the
 * bytes a browsed document should match. Both return an empty vector when there is no picture.
 */
#include "tests/browse/browse_fixture.h"

#include <cstring>
#include <fstream>

namespace browse_test {

void WriteSmallJpeg(const std::string& path, int width, int height, unsigned seed) {
  const auto bgr =
      testing_support::AddNoise(testing_support::Gradient(width, height, 3), 20.0, seed);
  ASSERT_EQ(testing_support::WriteJpeg(path, bgr, width, height), 0) << path;
}

void WriteDamaged(const std::string& path) {
  std::ofstream(path, std::ios::binary) << "this is no JPEG file at all";
}

std::vector<unsigned char> PictureBytes(const CLumivexDoc& doc) {
  std::vector<unsigned char> bytes;
  if (doc.m_pWorkingBits == nullptr || doc.m_pSourceBits == nullptr)
    return bytes;
  const int header[3] = {doc.m_nWidth, doc.m_nHeight, doc.m_nChannels};
  // Size and channels go in front, so equal pixels in another shape still compare unequal.
  bytes.resize(sizeof header);
  std::memcpy(bytes.data(), header, sizeof header);
  const std::size_t size = static_cast<std::size_t>(doc.Stride()) * doc.m_nHeight;
  bytes.insert(bytes.end(), doc.m_pWorkingBits.get(), doc.m_pWorkingBits.get() + size);
  bytes.insert(bytes.end(), doc.m_pSourceBits.get(), doc.m_pSourceBits.get() + size);
  return bytes;
}

std::vector<unsigned char> ColdOpenBytes(const std::string& path) {
  CLumivexDoc doc;
  if (!doc.OnOpenDocument(path))
    return {};
  return PictureBytes(doc);
}

}  // namespace browse_test

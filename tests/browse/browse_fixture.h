// What the folder-browsing tests share: a folder list that opens its files
// into a real document, folders of real JPEG files, and damaged files.
#ifndef TESTS_BROWSE_BROWSE_FIXTURE_H
#define TESTS_BROWSE_BROWSE_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browse/FolderImageList.h"
#include "document/LumivexDoc.h"
#include "tests/support/recording_services.h"
#include "tests/support/test_images.h"

namespace browse_test {

// A folder list whose files open into `doc` as the viewer opens them: the
// document may take the picture decoded ahead, and reports its own failures.
class DocumentList : public CFolderImageList {
 public:
  ~DocumentList() override { doc.SetDecodedImageSource(nullptr); }

  CLumivexDoc doc;
  std::vector<std::string> opened;  // every path an open was tried on
  bool keep_document = false;       // the user cancels the save question

 protected:
  bool MayReplaceDocument() override { return !keep_document; }
  bool OpenImageFile(const std::string& path) override {
    opened.push_back(path);
    doc.SetDecodedImageSource(&m_prefetch);
    const bool ok = doc.OnOpenDocument(path);
    doc.SetDecodedImageSource(nullptr);
    if (ok)
      doc.SetPathName(path);
    return ok;
  }
};

// The readable name of a table case: its `name` field.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

// Writes a small noisy JPEG; `seed` makes pictures differ.
void WriteSmallJpeg(const std::string& path, int width = 24, int height = 16, unsigned seed = 1);
// Writes a file that is no JPEG at all.
void WriteDamaged(const std::string& path);
// The bytes of a document's picture: size, channels and both padded copies.
std::vector<unsigned char> PictureBytes(const CLumivexDoc& doc);
// The picture `path` gives when opened afresh into a new document.
std::vector<unsigned char> ColdOpenBytes(const std::string& path);

}  // namespace browse_test

#endif  // TESTS_BROWSE_BROWSE_FIXTURE_H

// The JPEG files of one folder and the stepping through them: the folder
// chosen last, its files sorted by name, the index of the file shown, and the
// next file in the direction of travel decoded ahead in the background.
// Files open through the application's open-document operation, which the
// class that shows them provides.
#ifndef BROWSE_FOLDERIMAGELIST_H
#define BROWSE_FOLDERIMAGELIST_H

#include <optional>
#include <string>
#include <vector>

#include "browse/ImagePrefetcher.h"
#include "framework/core/cmd_target.h"

namespace browse {

// `folder` as the prefix of its entries: followed by one separator, none
// added when it ends with one; an empty folder (the current directory) stays
// empty.
std::string FolderPrefix(const std::string& folder);
// The entries of the folder `prefix` names whose names end in a JPEG
// extension (framework::HasJpegExtension), folders included, each as
// `prefix` + name, in the order the folder lists them; none when the folder
// cannot be read.
std::optional<std::vector<std::string>> FindJpegEntries(const std::string& prefix);

}  // namespace browse

class CFolderImageList {
 public:
  CFolderImageList() = default;
  virtual ~CFolderImageList() = default;
  CFolderImageList(const CFolderImageList&) = delete;
  CFolderImageList& operator=(const CFolderImageList&) = delete;

  // The folder the user chose: lists it and opens its first file that opens.
  // The index stays on the file shown (0 when none opened); the list counts
  // as chosen even when the folder holds no JPEG file.
  void OpenFolder(const std::string& folder);
  // Lists m_strFolder, sorts the list and opens the first file that opens.
  void ScanFolder();
  // Opens the next file in the given direction that opens; at the end of the
  // list, says so and keeps the index. The files it skips are reported
  // together when it ends (CStepReports). A user who keeps the current
  // document ends the step where it is.
  void OpenAdjacentImage(bool forward);
  void OnNextImage();
  void OnPrevImage();
  void OnUpdateNextImage(framework::CCmdUI& ui);
  void OnUpdatePrevImage(framework::CCmdUI& ui);
  // Byte-wise comparison of two entries: negative, zero or positive.
  static int CompareFileNames(const std::string& a, const std::string& b);

  std::vector<std::string> m_fileNames;
  int m_nCurrentImage = 0;
  bool m_bFolderListValid = false;
  std::string m_strFolder;
  CImagePrefetcher m_prefetch;

 protected:
  // Before the first file a step tries: whether the document may be
  // replaced (a modified one asks the user first). False ends the step where
  // it is, with no message.
  virtual bool MayReplaceDocument() { return true; }
  // Opens `path` as the document; false when it could not, after saying why.
  // Opens may take their picture from m_prefetch.
  virtual bool OpenImageFile(const std::string& path) = 0;
  // A step through the list that tried at least one file has ended;
  // `opened` tells whether one of them opened.
  virtual void OnStepEnded(bool /*opened*/) {}
  // After an open that failed: true when the user stopped it, which ends the
  // step there rather than go on to the next file.
  virtual bool OpenStopped() const { return false; }

 private:
  // Starts decoding the entry after the current one in the direction of
  // travel, if there is one.
  void PrefetchAhead(bool forward);
};

#endif  // BROWSE_FOLDERIMAGELIST_H

// The Open dialog: the framework's open dialog with a preview of the JPEG file
// selected in it (its embedded thumbnail, or the picture decoded at one eighth
// of its size, drawn unscaled) and the file's size, colour space, chroma
// subsampling and comment.
#ifndef SHELL_FILEDIALOGEX_H
#define SHELL_FILEDIALOGEX_H

#include <cstddef>
#include <memory>
#include <string>

#include <QBrush>
#include <QFrame>
#include <QImage>
#include <QRect>

#include "document/LumivexDoc.h"
#include "framework/qt/dialog.h"
#include "framework/qt/file_dialog.h"

class QCheckBox;
class QLineEdit;
class QWidget;

// The preview box: a sunken frame that shows what was last drawn into it
// (its window picture, border included) until it is erased.
class CPreviewBox : public QFrame {
 public:
  explicit CPreviewBox(QWidget* parent);

  // What the box shows, as large as the box; null when it shows only its
  // own face.
  const QImage& WindowPicture() const { return m_window; }
  // The box's whole window to draw into (made on first use).
  QImage& WindowDC();
  // Back to the box's own face: the next drawing starts afresh.
  void Erase();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_window;
};

class CFileDialogEx : public framework::CFileDialog {
 public:
  static constexpr const char* kClassName = "CFileDialogEx";
  // Size of the preview block's header: a BITMAPINFOHEADER and one RGBQUAD.
  static constexpr std::size_t kDibHeaderSize = 44;
  // The comment buffer of the parameter read.
  static constexpr int kCommentBufferSize = 1024;
  // Largest embedded thumbnail shown, pixels on a side.
  static constexpr int kMaxThumbnailSide = 1024;

  CFileDialogEx(bool bOpenFileDialog, const char* lpszDefExt, const char* lpszFileName,
                unsigned dwFlags, const char* lpszFilter, QWidget* pParentWnd);
  ~CFileDialogEx() override;

  // The open dialog for `prompt` over `parent`: the viewer's answer to the
  // prompts that ask for its own dialog (QtServices' template dialog).
  static std::unique_ptr<framework::CFileDialog> ForPrompt(const framework::FilePrompt& prompt,
                                                           QWidget* parent);

  const char* GetRuntimeClassName() const { return kClassName; }

  // Builds the child panel into `dialog` and initialises it, as the running
  // dialog does before it shows (tests call it on a dialog they never run).
  void CreateChildPanel(QFileDialog& dialog);

  void PreviewFile(const std::string& path);
  // Reads the file's parameters and its small picture into the preview block
  // and the fields; true when a picture was made.
  bool ReadJpegPreview(const std::string& path);
  static std::string ColorName(int value);
  static std::string SubsamplingName(int value);
  void DrawPreview();
  void FreePreview();

  // The preview block: BITMAPINFOHEADER, one zero RGBQUAD, then the pixel
  // rows, bottom row first, each padded to 4 bytes. Null when none is held.
  std::unique_ptr<unsigned char[]> m_pPreviewDib;
  // The bitmap made for the box when the dialog was initialised.
  QImage m_bmpPreview;
  // The bitmap the memory drawing context holds: m_bmpPreview, or the
  // picture made from the last preview block.
  QImage m_dcMem;
  QBrush m_brBackground;
  QRect m_rcPreview;
  bool m_bPreview = true;
  bool m_bIgnoreNextSelChange = false;
  std::string m_strComments;
  std::string m_strColor;
  std::string m_strSubsampling;
  std::string m_strInfo;

 protected:
  bool OnNotify(int code) override;
  void DoDataExchange(framework::CDataExchange& dx);
  bool OnInitDialog();
  void OnFileNameChange() override;
  void OnFolderChange() override;
  void OnPreview();
  void OnPaint();
  void OnCustomize(QFileDialog& dialog) override;

  bool UpdateData(bool save_and_validate = true);
  // Empties the four field strings and shows them.
  void ClearFields();
  // Erases the preview box and repaints it at once.
  void InvalidatePreview();

  QCheckBox* m_pPreviewCheck = nullptr;  // IDC_PREVIEW
  CPreviewBox* m_pPreviewBox = nullptr;  // IDC_PREVIEW_BOX
  QLineEdit* m_pComments = nullptr;      // IDC_JPEG_COMMENTS
  QLineEdit* m_pColor = nullptr;         // IDC_COLOR
  QLineEdit* m_pSubsampling = nullptr;   // IDC_SUBSAMPLING
  QLineEdit* m_pInfo = nullptr;          // IDC_PREVIEW_INFO
};

#endif  // SHELL_FILEDIALOGEX_H

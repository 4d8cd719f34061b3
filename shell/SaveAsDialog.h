// The Save As dialog: the framework's save dialog with the JPEG quality the
// picture is written at, remembered between runs.
#ifndef SHELL_SAVEASDIALOG_H
#define SHELL_SAVEASDIALOG_H

#include "framework/qt/file_dialog.h"

class QSpinBox;

class CSaveAsDialog : public framework::CFileDialog {
 public:
  explicit CSaveAsDialog(QWidget* parent);

  // The quality the settings store remembers (the codec's default at first),
  // 1 to 100.
  static int StoredJpegQuality();
  static void StoreJpegQuality(int quality);

  // The quality shown when the dialog opens and, after OK, the one chosen.
  int m_nJpegQuality;

 protected:
  void OnCustomize(QFileDialog& dialog) override;
  void OnFileChosen(QFileDialog& dialog) override;

 private:
  QSpinBox* m_pQuality = nullptr;
};

#endif  // SHELL_SAVEASDIALOG_H

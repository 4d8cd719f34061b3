// The "Current image information" dialog: width, height and colour count of
// the picture in view.
#ifndef SHELL_IMAGEINFODLG_H
#define SHELL_IMAGEINFODLG_H

#include <memory>

#include "framework/qt/dialog.h"

namespace Ui {
class ImageInfoDlg;
}

class CImageInfoDlg : public framework::CDialog {
 public:
  // The colour count shown for every picture: 24 bits of colour.
  static constexpr int kColorCount = 1 << 24;

  explicit CImageInfoDlg(QWidget* parent = nullptr);
  ~CImageInfoDlg() override;

  Ui::ImageInfoDlg* ui() const { return m_ui.get(); }

  int m_nImageWidth = 0;
  int m_nImageHeight = 0;
  int m_nImageColors = 0;

 protected:
  // Shows the three numbers; nothing is read back.
  void DoDataExchange(framework::CDataExchange& dx) override;

 private:
  std::unique_ptr<Ui::ImageInfoDlg> m_ui;
};

#endif  // SHELL_IMAGEINFODLG_H

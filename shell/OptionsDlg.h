// The "Customize options" dialog: the view's five viewing and printing
// options as check boxes, with the boxes that an option makes meaningless
// greyed as soon as it is clicked.
#ifndef SHELL_OPTIONSDLG_H
#define SHELL_OPTIONSDLG_H

#include <memory>

#include "framework/qt/dialog.h"

namespace Ui {
class OptionsDlg;
}

class COptionsDlg : public framework::CDialog {
 public:
  explicit COptionsDlg(QWidget* parent = nullptr);
  ~COptionsDlg() override;

  Ui::OptionsDlg* ui() const { return m_ui.get(); }

  // Clicks on "Resize window with image" and "Scale image to fit the page":
  // reads the boxes so that the enabling follows them at once.
  void OnResizeOrFitClicked();

  // The check states, 1 or 0.
  int m_bResizeWithImage = 0;
  int m_bCenterToPrevious = 0;
  int m_bCenterInWindow = 0;
  int m_bScaleToFit = 0;
  int m_bCenterOnPage = 0;

 protected:
  // The five boxes and members, then the enabling: centring on the previous
  // window only while resizing, centring in the view only while not
  // resizing, centring on the page only while not fitting to it. A greyed box
  // keeps its mark and is still read.
  void DoDataExchange(framework::CDataExchange& dx) override;

 private:
  std::unique_ptr<Ui::OptionsDlg> m_ui;
};

#endif  // SHELL_OPTIONSDLG_H

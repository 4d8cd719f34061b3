// Modal dialogs with dialog data exchange: a dialog moves its members into its
// controls when it opens and back out of them when the user presses OK, both
// through one DoDataExchange that names each control and member once.
#ifndef FRAMEWORK_QT_DIALOG_H
#define FRAMEWORK_QT_DIALOG_H

#include <functional>

#include <QDialog>

#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace framework {

// The direction of one exchange: true reads the controls into the members,
// false writes the members into the controls.
struct CDataExchange {
  bool m_bSaveAndValidate = false;
};

// A check box's state and an integer member: 1 checked, 0 unchecked. Any
// value other than 0 shows as checked.
void DDX_Check(CDataExchange& dx, QAbstractButton* box, int& value);
void DDX_Check(CDataExchange& dx, QAbstractButton* box, bool& value);
// A number shown as decimal text in a label. Labels are not read back.
void DDX_Text(CDataExchange& dx, QLabel* label, int& value);
// A string member and an edit field's text (UTF-8), both ways.
void DDX_Text(CDataExchange& dx, QLineEdit* edit, std::string& value);

class CDialog : public QDialog {
 public:
  // A modal frame with a caption and a close box, nothing to resize it by.
  explicit CDialog(QWidget* parent = nullptr);

  // Opens the dialog with the members in its controls and runs it until the
  // user closes it; IDOK when OK took the controls' values into the members,
  // IDCANCEL otherwise (the members then are as they were).
  int DoModal();
  // Runs DoDataExchange in the given direction.
  bool UpdateData(bool save_and_validate = true);

  // Replaces the user (tests): the function sees the open dialog, may work
  // its controls, and returns IDOK to press OK or IDCANCEL to cancel. Null
  // restores the user. Returns the previous runner.
  using Runner = std::function<int(CDialog&)>;
  static Runner SetRunner(Runner runner);

  // OK: the controls' values go into the members, then the dialog closes.
  void accept() override;

 protected:
  virtual void DoDataExchange(CDataExchange& dx);
  // Before the dialog shows: writes the members into the controls.
  virtual void OnInitDialog();
};

}  // namespace framework

#endif  // FRAMEWORK_QT_DIALOG_H

/*
 * Moves values between dialog members and Qt controls, and runs the dialog around those moves.
 * Each exchange function reads its direction from CDataExchange, so a single DoDataExchange
 * override serves both opening and OK. DoModal writes the controls, runs the user or the shared
 * runner, and maps Qt's result to IDOK or IDCANCEL.
 */
#include "framework/qt/dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include "framework/core/services.h"

namespace framework {
namespace {

CDialog::Runner& TheRunner() {
  static CDialog::Runner runner;
  return runner;
}

}  // namespace

void DDX_Check(CDataExchange& dx, QAbstractButton* box, int& value) {
  if (dx.m_bSaveAndValidate)
    value = box->isChecked() ? 1 : 0;
  else
    box->setChecked(value != 0);
}

void DDX_Check(CDataExchange& dx, QAbstractButton* box, bool& value) {
  // An int reference cannot bind to a bool, so a local carries the state through the integer
  // overload. When writing to the box, the local is unchanged and value gets back what it had.
  int state = value ? 1 : 0;
  DDX_Check(dx, box, state);
  value = state != 0;
}

void DDX_Text(CDataExchange& dx, QLineEdit* edit, std::string& value) {
  if (dx.m_bSaveAndValidate) {
    value = edit->text().toStdString();
  } else {
    edit->setText(QString::fromStdString(value));
    // A long text shows from its beginning.
    edit->setCursorPosition(0);
  }
}

void DDX_Text(CDataExchange& dx, QLabel* label, int& value) {
  if (!dx.m_bSaveAndValidate)
    label->setText(QString::number(value));
}

CDialog::CDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setModal(true);
}

CDialog::Runner CDialog::SetRunner(Runner runner) {
  // The move leaves the slot's content unspecified until the next line fills it.
  Runner previous = std::move(TheRunner());
  TheRunner() = std::move(runner);
  return previous;
}

int CDialog::DoModal() {
  // Runs before either branch, so a runner finds the controls already filled, as a user would.
  OnInitDialog();
  if (const Runner& runner = TheRunner()) {
    show();
    if (runner(*this) == IDOK)
      accept();
    else
      reject();
    // Read from the dialog because an accept override can return without closing, even after the
    // runner answered IDOK.
    return result() == QDialog::Accepted ? IDOK : IDCANCEL;
  }
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool CDialog::UpdateData(bool save_and_validate) {
  CDataExchange dx{save_and_validate};
  DoDataExchange(dx);
  return true;
}

void CDialog::accept() {
  // A false return would keep the dialog open; this UpdateData returns true every time.
  if (!UpdateData(true))
    return;
  QDialog::accept();
}

void CDialog::DoDataExchange(CDataExchange&) {}

// An override that skips this base call must fill the controls itself, or they open without the
// members' values.
void CDialog::OnInitDialog() {
  UpdateData(false);
}

}  // namespace framework

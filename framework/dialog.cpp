/*
 * Runs modal dialogs whose members go into the controls on opening and come back on acceptance.
 * DoModal first calls OnInitDialog, then lets either Qt's event loop or the installed runner drive
 * the dialog. Accepting passes through accept, which reads the controls before closing. The runner
 * is one slot shared by all dialogs.
 */
#include "framework/dialog.h"

#include <QAbstractButton>
#include <QLabel>

#include "framework/services.h"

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

// Only the writing direction does anything, so the member keeps its value on OK.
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
  Runner previous = std::move(TheRunner());
  TheRunner() = std::move(runner);
  return previous;
}

int CDialog::DoModal() {
  OnInitDialog();
  if (const Runner& runner = TheRunner()) {
    show();
    if (runner(*this) == IDOK)
      accept();
    else
      reject();
    // The dialog's result decides, not the runner's answer: accept is virtual, and an override may
    // decline to close.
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
  // The exchange precedes the base accept so that the members are current before the dialog
  // finishes.
  if (!UpdateData(true))
    return;
  QDialog::accept();
}

void CDialog::DoDataExchange(CDataExchange&) {}

void CDialog::OnInitDialog() {
  UpdateData(false);
}

}  // namespace framework

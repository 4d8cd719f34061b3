/*
 * Exchanges five check boxes with int members and greys those that the current choice rules out.
 * The exchange also runs on each click of the two deciding boxes, so the members change before OK;
 * a caller must ignore them after Cancel.
 */
#include "shell/OptionsDlg.h"

#include "ui_OptionsDlg.h"

COptionsDlg::COptionsDlg(QWidget* parent)
    : framework::CDialog(parent), m_ui(std::make_unique<Ui::OptionsDlg>()) {
  m_ui->setupUi(this);
  connect(m_ui->okButton, &QPushButton::clicked, this, &COptionsDlg::accept);
  connect(m_ui->cancelButton, &QPushButton::clicked, this, &COptionsDlg::reject);
  connect(m_ui->resizeWithImage, &QCheckBox::clicked, this, [this] { OnResizeOrFitClicked(); });
  connect(m_ui->scaleToFit, &QCheckBox::clicked, this, [this] { OnResizeOrFitClicked(); });
}

COptionsDlg::~COptionsDlg() = default;

void COptionsDlg::DoDataExchange(framework::CDataExchange& dx) {
  framework::DDX_Check(dx, m_ui->resizeWithImage, m_bResizeWithImage);
  framework::DDX_Check(dx, m_ui->centerToPrevious, m_bCenterToPrevious);
  framework::DDX_Check(dx, m_ui->centerInWindow, m_bCenterInWindow);
  framework::DDX_Check(dx, m_ui->scaleToFit, m_bScaleToFit);
  framework::DDX_Check(dx, m_ui->centerOnPage, m_bCenterOnPage);
  // Set after the exchange, when the members match the boxes: ticking resizeWithImage makes its
  // member 1, which enables centerToPrevious and greys centerInWindow.
  m_ui->centerToPrevious->setEnabled(m_bResizeWithImage != 0);
  m_ui->centerInWindow->setEnabled(m_bResizeWithImage == 0);
  m_ui->centerOnPage->setEnabled(m_bScaleToFit == 0);
}

void COptionsDlg::OnResizeOrFitClicked() {
  UpdateData(true);
}

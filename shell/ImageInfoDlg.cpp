/*
 * Fills three fields with the width, height and colour count that the caller sets before DoModal.
 */
#include "shell/ImageInfoDlg.h"

#include "ui_ImageInfoDlg.h"

CImageInfoDlg::CImageInfoDlg(QWidget* parent)
    : framework::CDialog(parent), m_ui(std::make_unique<Ui::ImageInfoDlg>()) {
  m_ui->setupUi(this);
  connect(m_ui->okButton, &QPushButton::clicked, this, &CImageInfoDlg::accept);
}

// Defined here because unique_ptr needs the complete Ui::ImageInfoDlg to delete it.
CImageInfoDlg::~CImageInfoDlg() = default;

void CImageInfoDlg::DoDataExchange(framework::CDataExchange& dx) {
  framework::DDX_Text(dx, m_ui->imageWidth, m_nImageWidth);
  framework::DDX_Text(dx, m_ui->imageHeight, m_nImageHeight);
  framework::DDX_Text(dx, m_ui->imageColors, m_nImageColors);
}

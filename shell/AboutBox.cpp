/*
 * Builds a frameless dialog of fixed size that OK closes as accepted; setupUi must run first,
 * since the later lines use its widgets and size.
 */
#include "shell/AboutBox.h"

#include <QPixmap>

#include "resources/command_table.h"
#include "ui_AboutBox.h"

CAboutBox::CAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      m_ui(std::make_unique<Ui::AboutBox>()) {
  m_ui->setupUi(this);
  setFixedSize(size());
  m_ui->picture->setPixmap(
      QPixmap(QString::fromStdString(resources::BitmapPath(resources::IDB_SPLASH))));
  connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Defined here because unique_ptr needs the complete Ui::AboutBox to delete it.
CAboutBox::~CAboutBox() = default;

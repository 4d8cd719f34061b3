// The About box: the splash picture with an OK button, no caption bar.
#ifndef SHELL_ABOUTBOX_H
#define SHELL_ABOUTBOX_H

#include <QDialog>
#include <memory>

namespace Ui {
class AboutBox;
}

class CAboutBox : public QDialog {
 public:
  explicit CAboutBox(QWidget* parent = nullptr);
  ~CAboutBox() override;

  Ui::AboutBox* ui() const { return m_ui.get(); }

 private:
  std::unique_ptr<Ui::AboutBox> m_ui;
};

#endif  // SHELL_ABOUTBOX_H

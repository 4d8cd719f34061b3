/*
 * Turns the platform's message-box flags into QMessageBox objects, shows them and maps the pressed
 * button back to a platform result code, keeps a nesting wait cursor, and asks for file names. The
 * message calls and both failure reports build their box with MakeMessageBox and show it through
 * Run. Run reads the wait depth that BeginWaitCursor and EndWaitCursor keep, so a box raised
 * during long work shows an arrow. Begin and End calls must pair up, since only the outermost pair
 * touches Qt's cursor stack. The file prompts give an empty string when the user cancels.
 */
#include "framework/qt/qt_services.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QGridLayout>
#include <QSpacerItem>

#include "framework/qt/file_dialog.h"
#include "framework/qt/frame_wnd.h"
#include "framework/qt/winapp.h"

namespace framework {
namespace {

// Buttons and icon sit in separate groups of four bits, so that they can be combined: 0x4 | 0x20 =
// 0x24 is a Yes/No box with the question icon.
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// Null when no window of the application is active; the box or dialog then has no parent.
QWidget* OwnerWindow() {
  return QApplication::activeWindow();
}

// A visible window that stays above the others (a splash screen while the
// application starts): a message box must stay above it too, or it waits
// unseen behind it.
bool AWindowStaysOnTop() {
  for (const QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
      return true;
  return false;
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            unsigned type, QWidget* parent,
                                            const std::string& details) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The icon is one value in its four bits, not a set of flags, so the group is compared whole:
  // 0x24 & 0xF0 = 0x20, the question icon.
  switch (type & 0xF0) {
    case MB_ICONERROR:
      icon = QMessageBox::Critical;
      break;
    case MB_ICONQUESTION:
      icon = QMessageBox::Question;
      break;
    case MB_ICONEXCLAMATION:
      icon = QMessageBox::Warning;
      break;
    case MB_ICONINFORMATION:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  // The order counts: the default-button flags pick by position in this list. A button type not
  // handled below keeps the lone OK.
  std::vector<QMessageBox::StandardButton> buttons = {QMessageBox::Ok};
  switch (type & 0xF) {
    case MB_OKCANCEL:
      buttons = {QMessageBox::Ok, QMessageBox::Cancel};
      break;
    case MB_YESNOCANCEL:
      buttons = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
      break;
    case MB_YESNO:
      buttons = {QMessageBox::Yes, QMessageBox::No};
      break;
    default:
      break;
  }
  // QMessageBox takes a set, which has no order; that is why the list is kept beside it for the
  // default button.
  QMessageBox::StandardButtons button_set;
  for (QMessageBox::StandardButton button : buttons)
    button_set |= button;
  auto box = std::make_unique<QMessageBox>(icon, QString::fromStdString(caption),
                                           QString::fromStdString(text), button_set, parent);
  // The first button is the default unless the type names another.
  const std::size_t default_index = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
  // Held to the last button there is: MB_DEFBUTTON3 on a Yes/No box gives min(2, 1) = 1, which is
  // No.
  box->setDefaultButton(buttons[std::min(default_index, buttons.size() - 1)]);
  if (!details.empty())
    box->setInformativeText(QString::fromStdString(details));
  // Wide enough for the caption, which the window manager would otherwise cut
  // short: room for the title and the title bar's icon and buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    constexpr int kTitleBarRoom = 160;
    const int width = box->fontMetrics().horizontalAdvance(box->windowTitle()) + kTitleBarRoom;
    // An item without height in a new row under the last one, spanning all columns, so that its
    // width becomes the least width of the whole grid. The layout owns the item from here on.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box;
}

// Whatever is not OK, Yes or No counts as cancel, including NoButton, which standardButton gives
// when no button was clicked.
int MessageBoxResult(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

QtServices::QtServices(std::string save_filter, std::string default_extension,
                       TemplateDialog template_dialog)
    : m_saveFilter(std::move(save_filter)),
      m_defaultExtension(std::move(default_extension)),
      m_templateDialog(std::move(template_dialog)) {}

int QtServices::AppMessageBox(const std::string& text, unsigned type) {
  return MessageBox(text, AfxGetAppName(), type);
}

int QtServices::AppMessageBoxWithDetails(const std::string& text, const std::string& details,
                                         unsigned type) {
  auto box = MakeMessageBox(text, AfxGetAppName(), type, OwnerWindow(), details);
  return Run(*box);
}

int QtServices::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  auto box = MakeMessageBox(text, caption, type, OwnerWindow());
  return Run(*box);
}

int QtServices::Run(QMessageBox& box) {
  // Done before the box is shown, because changing the flags of a visible window hides it.
  if (AWindowStaysOnTop())
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // A message is no place for the wait cursor.
  const bool waiting = m_nWaitDepth > 0;
  // The arrow goes on Qt's stack above the wait cursor, and taking it off brings the wait cursor
  // back. The condition is read once, before exec, so that both steps match even if the depth
  // changes while the box runs its own event loop.
  if (waiting)
    QApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  if (waiting)
    QApplication::restoreOverrideCursor();
  return MessageBoxResult(
      static_cast<QMessageBox::StandardButton>(box.standardButton(box.clickedButton())));
}

void QtServices::BeginWaitCursor() {
  // Only the step from 0 to 1 sets the cursor; two nested calls set it once and need two
  // EndWaitCursor calls. The depth is raised before events are processed, so handlers run from
  // there already see IsWaiting() true.
  if (m_nWaitDepth++ == 0) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Shows the cursor, and lets the window repaint what a closed menu or
    // dialog uncovered, before the work blocks the event loop. Nothing is
    // repainted here on purpose: an open has already emptied the document.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

void QtServices::EndWaitCursor() {
  // The first test keeps the depth from going below zero: a call without a matching
  // BeginWaitCursor does nothing.
  if (m_nWaitDepth > 0 && --m_nWaitDepth == 0)
    QApplication::restoreOverrideCursor();
}

void QtServices::ReportOpenFailure(const std::string& path, int error_number) {
  AppMessageBox(OpenFailureText(path, error_number), MB_OK | MB_ICONEXCLAMATION);
}

void QtServices::ReportFileError(const std::string& path, int error_number) {
  AppMessageBox(FileErrorText(path, error_number), MB_OK | MB_ICONEXCLAMATION);
}

std::string QtServices::PromptOpenFileName(const FilePrompt& prompt) {
  const CWinApp* app = AfxGetApp();
  QWidget* parent = app != nullptr ? app->m_pMainWnd : nullptr;
  // The application's dialog needs both the flag and a factory; an empty std::function tests false
  // and is therefore not called.
  std::unique_ptr<CFileDialog> dialog =
      (prompt.flags & OFN_ENABLETEMPLATE) != 0 && m_templateDialog
          ? m_templateDialog(prompt, parent)
          : std::make_unique<CFileDialog>(true, prompt.default_extension.c_str(),
                                          prompt.file_name.c_str(), prompt.flags,
                                          prompt.filter.c_str(), parent);
  // Set after construction, so that the folder applies to the application's dialog as well as to
  // the framework's.
  dialog->m_strInitialDir = prompt.initial_folder;
  return dialog->DoModal() == IDOK ? dialog->GetPathName() : std::string();
}

std::string QtServices::PromptSaveFileName(const std::string& initial_name) {
  CFileDialog dialog(false, m_defaultExtension.c_str(), initial_name.c_str(),
                     OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, m_saveFilter.c_str(), OwnerWindow());
  return dialog.DoModal() == IDOK ? dialog.GetPathName() : std::string();
}

}  // namespace framework

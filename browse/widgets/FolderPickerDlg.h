// The folder picker: a modal dialog rooted at the computer in which the user
// chooses the folder to step through. Its tree frames the folders that hold
// files matching a pattern; the result is the path the folder logic derives
// from the display names of the selected folder and its ancestors.
#ifndef BROWSE_WIDGETS_FOLDERPICKERDLG_H
#define BROWSE_WIDGETS_FOLDERPICKERDLG_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "browse/FolderTreeCtrl.h"
#include "browse/widgets/FolderTreeWidget.h"

namespace Ui {
class FolderPickerDlg;
}

class CFolderPickerDlg : public QDialog {
 public:
  explicit CFolderPickerDlg(QWidget* parent);
  ~CFolderPickerDlg() override;

  // Shows the dialog, framing the folders that hold entries matching
  // `strFilter`. True when the user confirmed a folder with OK (its path in
  // m_strPath, ending with a separator), false when the user cancelled.
  bool Browse(const std::string& strFilter);

  Ui::FolderPickerDlg* ui() const { return m_ui.get(); }
  CFolderTreeWidget* GetTreeWidget() const;

  // Replaces the modal loop (tests): the runner sees the dialog shown and
  // ends it with accept() or reject(). Null restores the modal loop. Returns
  // the previous runner.
  using Runner = std::function<void(CFolderPickerDlg&)>;
  static Runner SetRunner(Runner runner);

  // The path of the folder selected last; empty until one is.
  std::string m_strPath;
  // The folder logic, attached to the dialog's tree while Browse runs.
  CFolderTreeCtrl m_tree;
  QWidget* m_pParent;
  // Whether the tree was found and the logic attached to it.
  bool m_bTreeFound = false;
  // The folder selected when the dialog opens (the one chosen last); none
  // when empty.
  std::string m_strInitialFolder;
  // The places below the root item: this machine's unless set before Browse.
  std::vector<CFolderTreeWidget::Place> m_places;

 private:
  std::unique_ptr<Ui::FolderPickerDlg> m_ui;
};

#endif  // BROWSE_WIDGETS_FOLDERPICKERDLG_H

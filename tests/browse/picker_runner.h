// Answers the folder picker in tests: the runner drives the shown dialog and
// ends it; the modal loop comes back on every way out.
#ifndef TESTS_BROWSE_PICKER_RUNNER_H
#define TESTS_BROWSE_PICKER_RUNNER_H

#include <string>
#include <utility>

#include "browse/widgets/FolderPickerDlg.h"

namespace browse_test {

class ScopedPickerRunner {
 public:
  explicit ScopedPickerRunner(CFolderPickerDlg::Runner runner)
      : m_previous(CFolderPickerDlg::SetRunner(std::move(runner))) {}
  ~ScopedPickerRunner() { CFolderPickerDlg::SetRunner(std::move(m_previous)); }
  ScopedPickerRunner(const ScopedPickerRunner&) = delete;
  ScopedPickerRunner& operator=(const ScopedPickerRunner&) = delete;

 private:
  CFolderPickerDlg::Runner m_previous;
};

// Expands the tree from its "/" place down to `folder` (an absolute path of
// folders that are not hidden) and selects it; false when a step is missing.
inline bool SelectFolder(CFolderTreeWidget* tree, const std::string& folder) {
  QTreeWidgetItem* root = tree->topLevelItem(0);
  QTreeWidgetItem* item = nullptr;
  for (int i = 0; root != nullptr && i < root->childCount(); ++i)
    if (tree->FolderOf(root->child(i)) == "/")
      item = root->child(i);
  std::size_t from = 1;
  while (item != nullptr && from < folder.size()) {
    const std::size_t to = std::min(folder.find('/', from), folder.size());
    tree->expandItem(item);
    item = tree->FindChild(item, folder.substr(from, to - from));
    from = to + 1;
  }
  if (item == nullptr)
    return false;
  tree->setCurrentItem(item);
  return true;
}

}  // namespace browse_test

#endif  // TESTS_BROWSE_PICKER_RUNNER_H

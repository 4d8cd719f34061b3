/*
 * Runs one round of choosing a folder. Browse fills the tree with the places, lends it the folder
 * logic for the length of the call, and turns the dialog's result into true or false. The dialog
 * runs either its own modal loop or a replacement runner shared by all pickers in the process.
 */
#include "browse/widgets/FolderPickerDlg.h"

#include <QPushButton>

#include "resources/command_table.h"
#include "ui_FolderPickerDlg.h"

namespace {

CFolderPickerDlg::Runner& TheRunner() {
  static CFolderPickerDlg::Runner runner;
  return runner;
}

// The folder logic attached to the tree for as long as it lives.
class ScopedAttachment {
 public:
  // The logic is given the tree before the tree can call the logic. The destructor goes the other
  // way round, so the tree has let go of the logic by the time it is detached.
  ScopedAttachment(CFolderTreeCtrl& logic, CFolderTreeWidget* tree, std::string* path)
      : m_logic(logic), m_pTree(tree) {
    m_logic.Attach(tree, path);
    tree->SetFolderLogic(&logic);
  }
  ~ScopedAttachment() {
    m_pTree->SetFolderLogic(nullptr);
    m_logic.Detach();
  }
  ScopedAttachment(const ScopedAttachment&) = delete;
  ScopedAttachment& operator=(const ScopedAttachment&) = delete;

 private:
  CFolderTreeCtrl& m_logic;
  CFolderTreeWidget* m_pTree;
};

}  // namespace

CFolderPickerDlg::CFolderPickerDlg(QWidget* parent)
    : QDialog(parent),
      m_pParent(parent),
      m_places(CFolderTreeWidget::MachinePlaces()),
      m_ui(std::make_unique<Ui::FolderPickerDlg>()) {
  m_ui->setupUi(this);
  setWindowTitle(QString::fromUtf8(resources::kFolderPickerTitle));
  connect(m_ui->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(m_ui->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // OK confirms a folder: not the computer, not nothing.
  QPushButton* ok = m_ui->buttons->button(QDialogButtonBox::Ok);
  // OK stays off after SetPlaces too, because the root item it selects reports an empty folder.
  ok->setEnabled(false);
  m_ui->tree->onSelectionChanged = [ok](const std::string& folder) {
    ok->setEnabled(!folder.empty());
  };
}

CFolderPickerDlg::~CFolderPickerDlg() = default;

CFolderTreeWidget* CFolderPickerDlg::GetTreeWidget() const {
  return m_ui->tree;
}

CFolderPickerDlg::Runner CFolderPickerDlg::SetRunner(Runner runner) {
  Runner previous = std::move(TheRunner());
  TheRunner() = std::move(runner);
  return previous;
}

bool CFolderPickerDlg::Browse(const std::string& strFilter) {
  m_tree.m_strFilter = strFilter;
  CFolderTreeWidget* tree = GetTreeWidget();
  m_bTreeFound = tree != nullptr;
  if (!m_bTreeFound)
    return exec() == QDialog::Accepted;
  // Attached before SetPlaces, so that the logic hears of the root item's selection and expansion.
  // Both returns below detach it.
  ScopedAttachment attached(m_tree, tree, &m_strPath);
  tree->SetPlaces(resources::kComputerItem, m_places);
  if (!m_strInitialFolder.empty())
    tree->SelectFolder(m_strInitialFolder);
  tree->setFocus();
  if (!TheRunner())
    return exec() == QDialog::Accepted;
  // A runner that ends without accept() or reject() leaves this value in place and so counts as a
  // cancel.
  setResult(QDialog::Rejected);
  show();
  TheRunner()(*this);
  hide();
  return result() == QDialog::Accepted;
}

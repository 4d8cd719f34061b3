// The folder picker's tree: a root item for the computer whose children are
// this machine's places, folders only, each folder's children read from the
// disk when it is first expanded and discarded again on a collapse-reset
// (F5 re-reads the selected folder that way). Every expansion, collapse-reset
// and selection change is told to the folder logic before the tree acts on it
// itself, and the logic draws its marks after the tree has painted.
#ifndef BROWSE_WIDGETS_FOLDERTREEWIDGET_H
#define BROWSE_WIDGETS_FOLDERTREEWIDGET_H

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QTreeWidget>

#include "browse/FolderTreeCtrl.h"

class CFolderTreeWidget : public QTreeWidget, public CTreeCtrl {
 public:
  // A top-level place: shown as "name (path)".
  struct Place {
    std::string name;
    std::string path;
  };
  // This machine's places: the whole file system, the user's home and the
  // volumes mounted for the user (removable drives and the like).
  static std::vector<Place> MachinePlaces();
  // Whether a mount folder is where drives are mounted for users:
  // /mnt/NAME, /media/NAME, /media/USER/NAME or /run/media/USER/NAME.
  static bool IsUserVolume(const std::string& root);

  explicit CFolderTreeWidget(QWidget* parent = nullptr);
  ~CFolderTreeWidget() override;

  // Rebuilds the tree: the root item `root_label` holding one item per place,
  // then expands the root item (as an expansion the logic is told of).
  void SetPlaces(const std::string& root_label, const std::vector<Place>& places);
  // The logic told of expansions, collapse-resets and selection changes, and
  // asked to paint its marks; null for none. Not owned.
  void SetFolderLogic(CFolderTreeCtrl* logic);
  // After a selection change: the folder the new item stands for, empty when
  // it stands for none (the root item, or no item).
  std::function<void(const std::string& folder)> onSelectionChanged;

  // Collapses `item` and discards its children; the next expansion reads
  // them again.
  void CollapseReset(QTreeWidgetItem* item);
  // Expands the tree down to `folder` from the place that holds it and
  // selects the deepest folder on the way that is there; false when no place
  // holds it.
  bool SelectFolder(const std::string& folder);
  // Reads `item`'s children again: a collapse-reset, then an expansion when
  // it was expanded.
  void Refresh(QTreeWidgetItem* item);

  HTREEITEM HandleOf(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* ItemOf(HTREEITEM handle) const;
  // The file-system folder an item stands for ("" for the root item), as the
  // file system's bytes.
  std::string FolderOf(const QTreeWidgetItem* item) const;
  // The child of `parent` whose name is `name` (the file system's bytes, not
  // the text shown), or null.
  QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, const std::string& name) const;

  // CTreeCtrl.
  HTREEITEM GetRootItem() const override;
  HTREEITEM GetParentItem(HTREEITEM item) const override;
  HTREEITEM GetChildItem(HTREEITEM item) const override;
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const override;
  std::string GetItemText(HTREEITEM item) const override;
  bool GetItemRect(HTREEITEM item, browse::Rect* rect) const override;
  bool ItemExists(HTREEITEM item) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QTreeWidgetItem* NewItem(QTreeWidgetItem* parent, const std::string& label,
                           const std::string& folder);
  // Adds the subfolders of `item`'s folder as its children.
  void Populate(QTreeWidgetItem* item);
  // Forgets the handles of `item` and everything below it.
  void Forget(QTreeWidgetItem* item);
  void OnExpanded(QTreeWidgetItem* item);
  void OnCollapsed(QTreeWidgetItem* item);
  void OnCurrentChanged(QTreeWidgetItem* current);
  void Notify(void (CFolderTreeCtrl::*handler)(const NMTREEVIEW&, long*), unsigned action,
              QTreeWidgetItem* item);

  std::unordered_map<HTREEITEM, QTreeWidgetItem*> m_items;
  HTREEITEM m_nextHandle = 1;
  CFolderTreeCtrl* m_pLogic = nullptr;
  bool m_bResetting = false;
};

#endif  // BROWSE_WIDGETS_FOLDERTREEWIDGET_H

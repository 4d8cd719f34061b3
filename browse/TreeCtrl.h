// The few operations of a tree control that the folder logic reads a tree
// through, and the Win32-style types its notifications speak in: the picker's
// tree widget implements it, and so can any tree in a test.
#ifndef BROWSE_TREECTRL_H
#define BROWSE_TREECTRL_H

#include <cstdint>
#include <string>

// A tree item. Handles are never reused, so a handle of an item that is gone
// names no item at all. 0 is no item.
using HTREEITEM = std::uint64_t;

// Actions of an expansion notification.
inline constexpr unsigned TVE_COLLAPSE = 0x1;
inline constexpr unsigned TVE_EXPAND = 0x2;
inline constexpr unsigned TVE_COLLAPSERESET = 0x8000;

// What an expansion or selection notification says.
struct NMTREEVIEW {
  unsigned action = 0;
  HTREEITEM itemNew = 0;
};

namespace browse {

// A rectangle in the tree's client coordinates, right and bottom exclusive.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

}  // namespace browse

// The operations of a tree control that the folder logic needs.
class CTreeCtrl {
 public:
  virtual ~CTreeCtrl() = default;
  virtual HTREEITEM GetRootItem() const = 0;
  // The root item's parent is 0.
  virtual HTREEITEM GetParentItem(HTREEITEM item) const = 0;
  virtual HTREEITEM GetChildItem(HTREEITEM item) const = 0;
  virtual HTREEITEM GetNextSiblingItem(HTREEITEM item) const = 0;
  // The display name, whole, as the bytes of the file system's name: text
  // shown of a name that is no UTF-8 would make a path to no folder.
  virtual std::string GetItemText(HTREEITEM item) const = 0;
  // The rectangle of the item's whole row; false when it is not shown (an
  // ancestor is collapsed) or not in the tree.
  virtual bool GetItemRect(HTREEITEM item, browse::Rect* rect) const = 0;
  // Whether the tree still holds the item.
  virtual bool ItemExists(HTREEITEM item) const = 0;
};

#endif  // BROWSE_TREECTRL_H

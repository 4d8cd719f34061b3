// The folder logic of the picker's tree: it frames the folders that hold
// files matching a pattern, derives the path of the selected folder from the
// display names of the tree's items, and forgets the marks of items the tree
// discards. It reads the tree through the few operations of CTreeCtrl, so it
// runs against the picker's tree widget and against any tree in a test.
#ifndef BROWSE_FOLDERTREECTRL_H
#define BROWSE_FOLDERTREECTRL_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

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

// The separator of this platform's paths.
inline constexpr char kSeparator = '/';

// `folder`, one separator, then `filter`: the search pattern of a folder.
std::string SearchPattern(const std::string& folder, const std::string& filter);
// Whether `name` matches `pattern` as a file search matches names: "*" any
// run of characters, "?" any one, letters compared without regard to case.
bool MatchesPattern(const std::string& name, const std::string& pattern);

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

class CFolderTreeCtrl {
 public:
  // Longest display name read into the fixed text buffer, in characters.
  static constexpr std::size_t kTextBufferChars = 259;

  CFolderTreeCtrl() = default;

  // Works on `tree` and writes the path of each newly selected folder to
  // `path` (the picker's result), until Detach. Neither is owned.
  void Attach(CTreeCtrl* tree, std::string* path);
  void Detach();
  CTreeCtrl* GetTree() const { return m_pTree; }

  // The folder path of `item`, an item below the root item: the path part of
  // its top-level ancestor's label, then the display names below it, each
  // followed by a separator.
  std::string GetItemPath(HTREEITEM item) const;
  // Whether the folder holds at least one entry matching m_strFilter.
  bool HasMatchingFiles(const std::string& folder) const;

  // Notifications, before (expanding) and after (expanded) the tree acts,
  // and after the selection changed. Each sets *result to 0.
  void OnItemExpanding(const NMTREEVIEW& nm, long* result);
  void OnItemExpanded(const NMTREEVIEW& nm, long* result);
  void OnSelChanged(const NMTREEVIEW& nm, long* result);
  // After the tree has painted: `draw_edge` draws a raised frame around the
  // row of each marked item that is shown. Marks of items the tree no longer
  // holds are forgotten here.
  void OnPaint(const std::function<void(const browse::Rect&)>& draw_edge);

  // The pattern a folder must match to be marked; empty switches the
  // notifications off.
  std::string m_strFilter = "*.*";
  std::unordered_set<HTREEITEM> m_markedItems;

 private:
  // The display name as read into the fixed buffer: at most
  // kTextBufferChars characters.
  std::string GetItemTextBuffer(HTREEITEM item) const;

  CTreeCtrl* m_pTree = nullptr;
  std::string* m_pPath = nullptr;
};

#endif  // BROWSE_FOLDERTREECTRL_H

// The folder logic of the picker's tree: it frames the folders that hold
// files matching a pattern, derives the path of the selected folder from the
// display names of the tree's items, and forgets the marks of items the tree
// discards. It reads the tree through the few operations of CTreeCtrl, so it
// runs against the picker's tree widget and against any tree in a test.
#ifndef BROWSE_FOLDERTREECTRL_H
#define BROWSE_FOLDERTREECTRL_H

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>

#include "browse/TreeCtrl.h"

namespace browse {

// The separator of this platform's paths.
inline constexpr char kSeparator = '/';

// `folder`, one separator, then `filter`: the search pattern of a folder.
std::string SearchPattern(const std::string& folder, const std::string& filter);
// Whether `name` matches `pattern` as a file search matches names: "*" any
// run of characters, "?" any one, letters compared without regard to case.
bool MatchesPattern(const std::string& name, const std::string& pattern);

}  // namespace browse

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

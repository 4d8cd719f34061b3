/*
 * Matches names against wildcard patterns, builds folder paths from tree labels and keeps the set
 * of items to frame. The tree passes its notifications here: children of an expanded item are
 * tested against m_strFilter and marked, a collapse that discards children drops their marks, and
 * a selection writes its path through m_pPath. Painting then draws the marks that are still valid.
 * Attach must come first; without a tree the notification handlers and OnPaint do nothing.
 */
#include "browse/FolderTreeCtrl.h"

#include <filesystem>
#include <system_error>

namespace browse {
namespace {

// Folds ASCII letters only. Bytes of multi-byte UTF-8 characters pass unchanged, so accented
// letters are compared with their case.
char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `head`, a separator unless `head` already ends with one, then `tail`.
std::string Join(const std::string& head, const std::string& tail) {
  if (!head.empty() && head.back() == kSeparator)
    return head + tail;
  return head + kSeparator + tail;
}

// The path part of a top-level label "name (path)": what stands between the
// last ")" and the "(" that opens it. Parentheses inside the path pair up
// ("Disk (2) (/media/Disk (2))" gives "/media/Disk (2)"); when they do not,
// the last "(" before the last ")" opens it. No ")" gives nothing; ")"
// without "(" gives everything before it.
std::string PathPartOfLabel(const std::string& label) {
  const std::size_t close = label.rfind(')');
  if (close == std::string::npos)
    return {};
  const std::string inner = label.substr(0, close);
  // The count starts at 1 for the ")" at close, which inner leaves out. In the example with
  // "/media/Disk (2)", the inner ")" raises it to 2, its "(" lowers it to 1, and the next "("
  // reaches 0.
  int depth = 1;
  for (std::size_t i = inner.size(); i-- > 0;) {
    if (inner[i] == ')') {
      ++depth;
    } else if (inner[i] == '(' && --depth == 0) {
      return inner.substr(i + 1);
    }
  }
  // Reached when the parentheses do not pair up: "X (a)b)" leaves depth at 1 and gives "a)b".
  const std::size_t open = inner.rfind('(');
  return open == std::string::npos ? inner : inner.substr(open + 1);
}

}  // namespace

std::string SearchPattern(const std::string& folder, const std::string& filter) {
  return Join(folder, filter);
}

bool MatchesPattern(const std::string& name, const std::string& pattern) {
  std::size_t n = 0, p = 0;
  // star is the last "*" met, resume the name position where its run currently ends. On a mismatch
  // that run grows by one character and matching restarts after the star. With "*.jpg" and
  // "a.b.jpg", the first "." fits, "b" fails against "j", and the run grows to "a.b", after which
  // ".jpg" fits.
  std::size_t star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  // Stars left over match an empty run; anything else left over fails the match. So "*.*" needs a
  // dot in the name, and "README" does not match it.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace browse

void CFolderTreeCtrl::Attach(CTreeCtrl* tree, std::string* path) {
  m_pTree = tree;
  m_pPath = path;
}

void CFolderTreeCtrl::Detach() {
  m_pTree = nullptr;
  m_pPath = nullptr;
}

std::string CFolderTreeCtrl::GetItemTextBuffer(HTREEITEM item) const {
  std::string text = m_pTree->GetItemText(item);
  // Cut at a character boundary: the bytes that start a UTF-8 character.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. chars++ compares the
    // count before this character, so the cut falls where character 260 starts and 259 remain.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == kTextBufferChars) {
      text.resize(i);
      break;
    }
  }
  return text;
}

std::string CFolderTreeCtrl::GetItemPath(HTREEITEM item) const {
  if (m_pTree == nullptr || item == 0 || !m_pTree->ItemExists(item))
    return {};
  const HTREEITEM root = m_pTree->GetRootItem();
  if (item == root)
    return {};
  std::string path = m_pTree->GetItemText(item);
  HTREEITEM cur = item;
  bool top = true;
  // Climbs to the top-level item, putting each folder name in front. For "b" in "a" below "Home
  // (/home/u)", path grows from "b" to "a/b", cur ends on the top-level item, and the result is
  // "/home/u/a/b/". That item's label is not joined as a name, because its path part is taken
  // below.
  for (;;) {
    const HTREEITEM parent = m_pTree->GetParentItem(cur);
    if (parent == root || parent == 0)
      break;
    const HTREEITEM grandparent = m_pTree->GetParentItem(parent);
    cur = parent;
    if (grandparent == root || grandparent == 0) {
      top = false;
      break;
    }
    path = browse::Join(GetItemTextBuffer(cur), path);
    top = false;
  }
  const std::string drive = browse::PathPartOfLabel(GetItemTextBuffer(cur));
  path = top ? drive : browse::Join(drive, path);
  if (path.empty() || path.back() != browse::kSeparator)
    path += browse::kSeparator;
  return path;
}

bool CFolderTreeCtrl::HasMatchingFiles(const std::string& folder) const {
  namespace fs = std::filesystem;
  const std::string pattern = browse::SearchPattern(folder, m_strFilter);
  const std::size_t last = pattern.rfind(browse::kSeparator);
  // For the folder "/" the last separator is at 0 and substr would give an empty directory, hence
  // the special case. "/a/" with "*.jpg" splits into "/a" and "*.jpg".
  const std::string dir = last == 0 ? std::string(1, browse::kSeparator) : pattern.substr(0, last);
  const std::string names = pattern.substr(last + 1);
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // A folder that cannot be opened leaves ec set, so the loop is skipped and it counts as having
  // no match. Only names are compared, so a matching subfolder counts too.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (browse::MatchesPattern(it->path().filename().string(), names))
      return true;
  }
  return false;
}

void CFolderTreeCtrl::OnItemExpanding(const NMTREEVIEW& nm, long* result) {
  *result = 0;
  // A plain collapse keeps the children and their marks; the reset flag says they will be
  // discarded. Marks deeper than the direct children are left to OnPaint.
  if (m_pTree == nullptr || m_strFilter.empty() || (nm.action & TVE_COLLAPSERESET) == 0)
    return;
  // The children still exist; the tree discards them afterwards.
  for (HTREEITEM child = m_pTree->GetChildItem(nm.itemNew); child != 0;
       child = m_pTree->GetNextSiblingItem(child))
    m_markedItems.erase(child);
}

void CFolderTreeCtrl::OnItemExpanded(const NMTREEVIEW& nm, long* result) {
  *result = 0;
  if (m_pTree == nullptr || m_strFilter.empty() || (nm.action & TVE_EXPAND) == 0)
    return;
  for (HTREEITEM child = m_pTree->GetChildItem(nm.itemNew); child != 0;
       child = m_pTree->GetNextSiblingItem(child)) {
    if (HasMatchingFiles(GetItemPath(child)))
      m_markedItems.insert(child);
  }
}

void CFolderTreeCtrl::OnSelChanged(const NMTREEVIEW& nm, long* result) {
  *result = 0;
  if (m_pTree == nullptr || m_strFilter.empty())
    return;
  // Neither the root item nor an empty selection names a folder.
  if (nm.itemNew == 0 || nm.itemNew == m_pTree->GetRootItem() || !m_pTree->ItemExists(nm.itemNew))
    return;
  if (m_pPath != nullptr)
    *m_pPath = GetItemPath(nm.itemNew);
}

void CFolderTreeCtrl::OnPaint(const std::function<void(const browse::Rect&)>& draw_edge) {
  if (m_pTree == nullptr)
    return;
  for (auto it = m_markedItems.begin(); it != m_markedItems.end();) {
    // Drops marks of items that vanished deeper in a discarded branch. erase returns the next
    // iterator, so the increment at the end of the loop must be skipped.
    if (!m_pTree->ItemExists(*it)) {
      it = m_markedItems.erase(it);
      continue;
    }
    browse::Rect rect;
    if (m_pTree->GetItemRect(*it, &rect))
      draw_edge(rect);
    ++it;
  }
}

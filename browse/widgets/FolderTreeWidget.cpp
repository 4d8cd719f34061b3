/*
 * Shows folders as tree items and reads them from the disk as they are opened. Each item carries
 * its handle, name, folder and a populated flag in data roles, and m_items leads from a handle
 * back to the item, so the folder logic deals in handles and never in Qt pointers. Qt's expand,
 * collapse and current-item signals arrive in the On... methods, which pass them to the logic
 * through Notify. The logic asks its questions back through the CTreeCtrl methods at the end.
 * Items and m_items must change together: NewItem and SetPlaces add to both, CollapseReset and
 * SetPlaces remove from both.
 */
#include "browse/widgets/FolderTreeWidget.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <qdrawutil.h>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStorageInfo>

#include "browse/FolderImageList.h"
#include "resources/command_table.h"

namespace {

namespace fs = std::filesystem;

// Names and folders are kept as the file system's bytes (a name can be any
// bytes, and the text shown of one that is no UTF-8 has lost some); the text
// is only for the eye.
constexpr int kHandleRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kPopulatedRole = Qt::UserRole + 2;
constexpr int kNameRole = Qt::UserRole + 3;

QByteArray Bytes(const std::string& text) {
  return QByteArray::fromStdString(text);
}

// A name as the user reads it: bytes that are no UTF-8 show as replacement
// characters.
QString Shown(const std::string& name) {
  return QFile::decodeName(Bytes(name));
}

// Folders the user browses: hidden ones (a leading dot) are left out, as file
// managers leave them out.
bool IsBrowsableFolder(const fs::directory_entry& entry) {
  // An entry whose type cannot be read counts as no folder instead of ending the listing.
  // is_directory follows symbolic links, so a link to a folder is browsable.
  std::error_code ec;
  const std::string name = entry.path().filename().string();
  return !name.empty() && name[0] != '.' && entry.is_directory(ec) && !ec;
}

// The browsable subfolders of `folder` by name, letter case aside.
std::vector<std::string> Subfolders(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // When increment fails the loop ends, and the names found up to then are still returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (IsBrowsableFolder(*it))
      names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // Names that read the same apart from case are ordered by their bytes, so "B" comes before
    // "b". Without that second step two different names could compare as equal and their order
    // would not be fixed.
    const int folded = Shown(a).compare(Shown(b), Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
  });
  return names;
}

// The user's home folder as Qt names it, or, where the environment names one
// that is no UTF-8 (which Qt's text of it has lost), as the environment does.
std::string HomeFolder() {
  const QByteArray home = qgetenv("HOME");
  // Decoding and encoding again gives back the same bytes only when no character was lost. A
  // relative or unset HOME is left to Qt.
  if (home.startsWith('/') && QFile::encodeName(QFile::decodeName(home)) != home)
    return home.toStdString();
  return QFile::encodeName(QDir::homePath()).toStdString();
}

// Stops at the first hit, since NewItem asks this of every folder it adds merely to decide on the
// expand arrow. A folder that cannot be read has none.
bool HasSubfolders(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (IsBrowsableFolder(*it))
      return true;
  return false;
}

}  // namespace

bool CFolderTreeWidget::IsUserVolume(const std::string& root) {
  // Anything deeper than a drive's own folder is some program's mount.
  const auto depth_below = [&](const std::string& prefix) {
    if (root.compare(0, prefix.size(), prefix) != 0 || root.size() == prefix.size())
      return -1;
    // Counts the path parts below the prefix: "/media/u/usb" below "/media/" leaves "u/usb", whose
    // one slash gives 2. The prefix alone, or a path elsewhere, has already given -1.
    const std::string rest = root.substr(prefix.size());
    return static_cast<int>(std::count(rest.begin(), rest.end(), '/')) + 1;
  };
  const int mnt = depth_below("/mnt/");
  const int media = depth_below("/media/");
  const int run_media = depth_below("/run/media/");
  // So "/run/media/u/usb" (2) is a user's volume, while "/run/media/u" (1) and "/mnt/a/b" (2) are
  // not.
  return mnt == 1 || media == 1 || media == 2 || run_media == 2;
}

std::vector<CFolderTreeWidget::Place> CFolderTreeWidget::MachinePlaces() {
  std::vector<Place> places = {{resources::kFileSystemPlace, "/"}};
  const std::string home = HomeFolder();
  // A home at the top of the file system would only repeat the first place.
  if (home != "/")
    places.push_back({resources::kHomePlace, home});
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    const std::string root = volume.rootPath().toStdString();
    if (volume.isValid() && volume.isReady() && IsUserVolume(root)) {
      // A volume without a label is named by its mount folder.
      const std::string label = volume.name().toStdString();
      places.push_back({label.empty() ? root.substr(root.rfind('/') + 1) : label, root});
    }
  }
  return places;
}

CFolderTreeWidget::CFolderTreeWidget(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  setHeaderHidden(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformRowHeights(true);
  // The column is as wide as its widest row and may outgrow the view, so deep or long names are
  // reached by scrolling sideways instead of being cut off.
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  header()->setStretchLastSection(false);
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* i) { OnExpanded(i); });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* i) { OnCollapsed(i); });
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentChanged(current); });
}

CFolderTreeWidget::~CFolderTreeWidget() {
  // The items go after this object's own members: what their removal
  // signals must reach nothing here.
  disconnect(this, nullptr, nullptr, nullptr);
  m_pLogic = nullptr;
}

void CFolderTreeWidget::SetFolderLogic(CFolderTreeCtrl* logic) {
  m_pLogic = logic;
  viewport()->update();
}

// The children are not read here; the arrow rests on a look at the disk. The handle goes into
// m_items before the item joins the tree, so that every item in the tree can be found by its
// handle.
QTreeWidgetItem* CFolderTreeWidget::NewItem(QTreeWidgetItem* parent, const std::string& label,
                                            const std::string& folder) {
  auto* item = new QTreeWidgetItem;
  const HTREEITEM handle = m_nextHandle++;
  item->setText(0, Shown(label));
  item->setData(0, kNameRole, Bytes(label));
  item->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(handle));
  item->setData(0, kFolderRole, Bytes(folder));
  item->setData(0, kPopulatedRole, false);
  item->setChildIndicatorPolicy(HasSubfolders(folder) ? QTreeWidgetItem::ShowIndicator
                                                      : QTreeWidgetItem::DontShowIndicator);
  m_items.emplace(handle, item);
  if (parent != nullptr)
    parent->addChild(item);
  else
    addTopLevelItem(item);
  return item;
}

void CFolderTreeWidget::SetPlaces(const std::string& root_label, const std::vector<Place>& places) {
  // m_nextHandle is not set back, so a handle kept from the earlier tree finds nothing in m_items
  // instead of naming a new item.
  clear();
  m_items.clear();
  auto* root = new QTreeWidgetItem;
  const HTREEITEM handle = m_nextHandle++;
  root->setText(0, Shown(root_label));
  root->setData(0, kNameRole, Bytes(root_label));
  root->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(handle));
  root->setData(0, kFolderRole, QByteArray());
  // The root item stands for no folder on the disk. Marked as populated, it keeps OnExpanded from
  // calling Populate with an empty path.
  root->setData(0, kPopulatedRole, true);
  m_items.emplace(handle, root);
  addTopLevelItem(root);
  for (const Place& place : places)
    NewItem(root, place.name + " (" + place.path + ")", place.path);
  // Selecting comes before expanding, and both reach the logic, which therefore hears of the root
  // item's selection first.
  setCurrentItem(root);
  expandItem(root);
}

void CFolderTreeWidget::Populate(QTreeWidgetItem* item) {
  const std::string folder = FolderOf(item);
  const std::string prefix = browse::FolderPrefix(folder);
  // Painting is held back while the children go in, so a large folder is drawn once and not row by
  // row.
  setUpdatesEnabled(false);
  for (const std::string& name : Subfolders(folder))
    NewItem(item, name, prefix + name);
  setUpdatesEnabled(true);
  item->setData(0, kPopulatedRole, true);
  // The folder may have lost its subfolders since NewItem looked, or may no longer be readable;
  // the arrow then goes.
  if (item->childCount() == 0)
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

// Reads the handles out of the items themselves, so it has to run before they are deleted.
void CFolderTreeWidget::Forget(QTreeWidgetItem* item) {
  m_items.erase(HandleOf(item));
  for (int i = 0; i < item->childCount(); ++i)
    Forget(item->child(i));
}

void CFolderTreeWidget::Notify(void (CFolderTreeCtrl::*handler)(const NMTREEVIEW&, long*),
                               unsigned action, QTreeWidgetItem* item) {
  if (m_pLogic == nullptr)
    return;
  // A null item is sent as handle 0, which no item has. The handler's result is not used, so the
  // logic cannot veto an expansion or a collapse.
  NMTREEVIEW nm;
  nm.action = action;
  nm.itemNew = HandleOf(item);
  long result = 0;
  (m_pLogic->*handler)(nm, &result);
}

void CFolderTreeWidget::OnExpanded(QTreeWidgetItem* item) {
  if (m_bResetting)
    return;
  // Qt sends this signal once the item is already open, so both notifications go out from here.
  // Populate runs between them, and the logic finds the children in place at the second one. Later
  // expansions skip the reading until CollapseReset clears the flag.
  Notify(&CFolderTreeCtrl::OnItemExpanding, TVE_EXPAND, item);
  if (!item->data(0, kPopulatedRole).toBool())
    Populate(item);
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, item);
  viewport()->update();
}

void CFolderTreeWidget::OnCollapsed(QTreeWidgetItem* item) {
  if (m_bResetting)
    return;
  Notify(&CFolderTreeCtrl::OnItemExpanding, TVE_COLLAPSE, item);
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_COLLAPSE, item);
}

void CFolderTreeWidget::CollapseReset(QTreeWidgetItem* item) {
  if (item == nullptr)
    return;
  // The selection leaves the children before they go.
  for (QTreeWidgetItem* c = currentItem(); c != nullptr; c = c->parent())
    if (c->parent() == item) {
      setCurrentItem(item);
      break;
    }
  Notify(&CFolderTreeCtrl::OnItemExpanding, TVE_COLLAPSE | TVE_COLLAPSERESET, item);
  // collapseItem makes Qt send the collapse signal. With the flag set OnCollapsed ignores it, so
  // the logic gets the one pair of notifications marked with TVE_COLLAPSERESET and no plain pair
  // in between.
  m_bResetting = true;
  collapseItem(item);
  const QList<QTreeWidgetItem*> children = item->takeChildren();
  // The handles go first, then the items: once qDeleteAll has run, nothing in m_items may still
  // point at them.
  for (QTreeWidgetItem* child : children)
    Forget(child);
  qDeleteAll(children);
  // With the flag cleared the next expansion reads the disk again, and the arrow below is decided
  // afresh for the same reason.
  item->setData(0, kPopulatedRole, false);
  item->setChildIndicatorPolicy(HasSubfolders(FolderOf(item)) ? QTreeWidgetItem::ShowIndicator
                                                              : QTreeWidgetItem::DontShowIndicator);
  m_bResetting = false;
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_COLLAPSE | TVE_COLLAPSERESET, item);
  viewport()->update();
}

bool CFolderTreeWidget::SelectFolder(const std::string& folder) {
  QTreeWidgetItem* root = topLevelItem(0);
  if (root == nullptr || folder.empty())
    return false;
  const std::string target = browse::FolderPrefix(folder);
  QTreeWidgetItem* item = nullptr;
  std::size_t matched = 0;
  for (int i = 0; i < root->childCount(); ++i) {
    const std::string place = browse::FolderPrefix(FolderOf(root->child(i)));
    // The longest matching place wins. With prefixes "/" and "/home/u/", the target
    // "/home/u/pics/" matches both, and the second is taken because 8 is more than 1.
    if (place.size() > matched && target.compare(0, place.size(), place) == 0) {
      item = root->child(i);
      matched = place.size();
    }
  }
  if (item == nullptr)
    return false;
  // Takes one path part at a time and needs `target` to end with a separator. In "/home/u/pics/"
  // `from` starts at 8, `to` is 12, the part is "pics", and `from` becomes 13, the length, which
  // ends the loop.
  for (std::size_t from = matched; from < target.size();) {
    const std::size_t to = target.find(browse::kSeparator, from);
    // Expanding runs OnExpanded at once, which reads the children that FindChild then searches. A
    // part that is missing or hidden ends the walk at the folder above it, and the method still
    // returns true.
    expandItem(item);
    QTreeWidgetItem* child = FindChild(item, target.substr(from, to - from));
    if (child == nullptr)
      break;
    item = child;
    from = to + 1;
  }
  setCurrentItem(item);
  scrollToItem(item);
  return true;
}

void CFolderTreeWidget::Refresh(QTreeWidgetItem* item) {
  if (item == nullptr || item->parent() == nullptr)
    return;  // the root item holds the places, not a folder's contents
  // Noted first, because CollapseReset leaves the item collapsed.
  const bool was_expanded = item->isExpanded();
  CollapseReset(item);
  if (was_expanded)
    expandItem(item);
}

void CFolderTreeWidget::OnCurrentChanged(QTreeWidgetItem* current) {
  // The logic is told first, so it has dealt with the new selection when the callback runs.
  Notify(&CFolderTreeCtrl::OnSelChanged, 0, current);
  if (onSelectionChanged)
    onSelectionChanged(current != nullptr ? FolderOf(current) : std::string());
}

void CFolderTreeWidget::paintEvent(QPaintEvent* event) {
  // The rows are painted first so that the logic's frames lie on top. The panels get no fill,
  // which leaves the row beneath visible.
  QTreeWidget::paintEvent(event);
  if (m_pLogic == nullptr)
    return;
  QPainter painter(viewport());
  m_pLogic->OnPaint([&](const browse::Rect& r) {
    qDrawWinPanel(&painter, r.left, r.top, r.right - r.left, r.bottom - r.top, palette(), false);
  });
}

void CFolderTreeWidget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
    Refresh(currentItem());
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

HTREEITEM CFolderTreeWidget::HandleOf(const QTreeWidgetItem* item) const {
  // 0 stands for no item throughout, which is why m_nextHandle starts at 1.
  return item != nullptr ? item->data(0, kHandleRole).toULongLong() : 0;
}

QTreeWidgetItem* CFolderTreeWidget::ItemOf(HTREEITEM handle) const {
  // Looks the handle up instead of keeping a pointer in it, so a handle whose item is gone gives
  // null.
  const auto it = m_items.find(handle);
  return it != m_items.end() ? it->second : nullptr;
}

std::string CFolderTreeWidget::FolderOf(const QTreeWidgetItem* item) const {
  return item != nullptr ? item->data(0, kFolderRole).toByteArray().toStdString() : std::string();
}

QTreeWidgetItem* CFolderTreeWidget::FindChild(QTreeWidgetItem* parent,
                                              const std::string& name) const {
  if (parent == nullptr)
    return nullptr;
  // Below the root item the stored name is the whole label, as in "name (path)"; deeper down it is
  // the bare folder name.
  const QByteArray bytes = Bytes(name);
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->data(0, kNameRole).toByteArray() == bytes)
      return parent->child(i);
  return nullptr;
}

HTREEITEM CFolderTreeWidget::GetRootItem() const {
  return HandleOf(topLevelItem(0));
}

HTREEITEM CFolderTreeWidget::GetParentItem(HTREEITEM item) const {
  const QTreeWidgetItem* i = ItemOf(item);
  return i != nullptr ? HandleOf(i->parent()) : 0;
}

HTREEITEM CFolderTreeWidget::GetChildItem(HTREEITEM item) const {
  const QTreeWidgetItem* i = ItemOf(item);
  return i != nullptr && i->childCount() > 0 ? HandleOf(i->child(0)) : 0;
}

HTREEITEM CFolderTreeWidget::GetNextSiblingItem(HTREEITEM item) const {
  const QTreeWidgetItem* i = ItemOf(item);
  if (i == nullptr)
    return 0;
  // Items with a parent are numbered within it, top-level items by the tree itself, hence the two
  // branches. The const_casts only satisfy Qt's index functions, which change nothing.
  if (const QTreeWidgetItem* parent = i->parent()) {
    const int next = parent->indexOfChild(const_cast<QTreeWidgetItem*>(i)) + 1;
    return next < parent->childCount() ? HandleOf(parent->child(next)) : 0;
  }
  const int next = indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(i)) + 1;
  return next < topLevelItemCount() ? HandleOf(topLevelItem(next)) : 0;
}

std::string CFolderTreeWidget::GetItemText(HTREEITEM item) const {
  const QTreeWidgetItem* i = ItemOf(item);
  return i != nullptr ? i->data(0, kNameRole).toByteArray().toStdString() : std::string();
}

bool CFolderTreeWidget::GetItemRect(HTREEITEM item, browse::Rect* rect) const {
  const QTreeWidgetItem* i = ItemOf(item);
  if (i == nullptr || i->isHidden())
    return false;
  // One collapsed ancestor at any height is enough to keep the row off the screen, so all of them
  // are checked.
  for (const QTreeWidgetItem* p = i->parent(); p != nullptr; p = p->parent())
    if (!p->isExpanded())
      return false;
  const QRect r = visualItemRect(i);
  if (r.isEmpty())
    return false;
  // The whole row, as wide as the visible part of the tree.
  *rect = {0, r.top(), viewport()->width(), r.bottom() + 1};
  return true;
}

bool CFolderTreeWidget::ItemExists(HTREEITEM item) const {
  return m_items.count(item) != 0;
}

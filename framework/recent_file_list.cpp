/*
 * Keeps an ordered list of distinct paths in memory and copies it to and from numbered settings
 * entries. Only reading and writing the list reach the store, so an added or removed path outlasts
 * the process only after a write. Indexes follow the current order and go stale when the list
 * changes.
 */
#include "framework/recent_file_list.h"

#include <algorithm>
#include <cstdio>

#include "framework/settings_store.h"

namespace framework {
namespace {

std::string EntryName(int index) {
  char name[32];
  // List indexes count from 0, the stored entries from 1.
  std::snprintf(name, sizeof name, settings::kRecentFileEntry, index + 1);
  return name;
}

// A path short enough for a menu: the whole path when it is short, otherwise
// its start, an ellipsis and its last folder and file name.
std::string Abbreviate(const std::string& path) {
  constexpr std::size_t kLimit = 60;
  if (path.size() <= kLimit)
    return path;
  const auto last = path.find_last_of('/');
  if (last == std::string::npos || last == 0)
    return path;
  const auto parent = path.find_last_of('/', last - 1);
  const std::string tail = path.substr(parent == std::string::npos ? last : parent);
  const auto first = path.find('/', 1);
  const std::string head = first == std::string::npos ? std::string() : path.substr(0, first);
  // A long path such as /home/x/y/trip/pic.jpg, once over the limit, becomes
  // /home/.../trip/pic.jpg: the head is /home and the tail /trip/pic.jpg.
  return head + "/..." + tail;
}

}  // namespace

CRecentFileList::CRecentFileList(int size) : m_nSize(std::max(0, size)) {}

void CRecentFileList::Add(const std::string& path) {
  if (path.empty() || m_nSize == 0)
    return;
  // Dropping the old occurrence before inserting means that re-adding a path to a full list pushes
  // no other entry out.
  m_arrNames.erase(std::remove(m_arrNames.begin(), m_arrNames.end(), path), m_arrNames.end());
  m_arrNames.insert(m_arrNames.begin(), path);
  if (static_cast<int>(m_arrNames.size()) > m_nSize)
    m_arrNames.resize(static_cast<std::size_t>(m_nSize));
}

void CRecentFileList::Remove(int index) {
  if (index < 0 || index >= static_cast<int>(m_arrNames.size()))
    return;
  m_arrNames.erase(m_arrNames.begin() + index);
}

std::string CRecentFileList::MenuText(int index) const {
  if (index < 0 || index >= static_cast<int>(m_arrNames.size()))
    return {};
  const int number = index + 1;
  std::string text = number < 10 ? std::string{'&', static_cast<char>('0' + number)} : "1&0";
  text += ' ';
  // Ampersands are doubled after shortening, so they do not count towards its limit.
  for (char c : Abbreviate(m_arrNames[static_cast<std::size_t>(index)])) {
    if (c == '&')
      text += '&';
    text += c;
  }
  return text;
}

void CRecentFileList::ReadList() {
  m_arrNames.clear();
  for (int i = 0; i < m_nSize; ++i) {
    const std::string path =
        CSettingsStore::GetProfileString(settings::kRecentFileSection, EntryName(i));
    // Gaps and repeats are skipped and the rest close up: if only entries 1 and 3 are filled, they
    // load as indexes 0 and 1.
    if (!path.empty() && std::find(m_arrNames.begin(), m_arrNames.end(), path) == m_arrNames.end())
      m_arrNames.push_back(path);
  }
}

void CRecentFileList::WriteList() const {
  // Runs over the whole capacity so that entries left by a longer list are removed: with room for
  // 4 and 2 names, entries 3 and 4 go.
  for (int i = 0; i < m_nSize; ++i) {
    if (i < static_cast<int>(m_arrNames.size()))
      CSettingsStore::WriteProfileString(settings::kRecentFileSection, EntryName(i),
                                         m_arrNames[static_cast<std::size_t>(i)]);
    else
      CSettingsStore::RemoveProfileEntry(settings::kRecentFileSection, EntryName(i));
  }
}

}  // namespace framework

#include "framework/qt/recent_file_list.h"

#include <algorithm>
#include <cstdio>

#include <QString>

#include "framework/qt/settings_store.h"

namespace framework {
namespace {

std::string EntryName(int index) {
  char name[32];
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
  const std::size_t tail = parent == std::string::npos ? last : parent;
  const auto first = path.find('/', 1);
  // Nothing between the start and the last folder to leave out.
  if (first == std::string::npos || first >= tail)
    return path;
  return path.substr(0, first) + "/..." + path.substr(tail);
}

// At most kMenuChars characters of `text`, the middle given up for an
// ellipsis: a name of any length (a stored entry can be tens of thousands of
// characters) keeps the menu within the screen, and its start and its end,
// which tell entries apart, stay.
QString ElideMiddle(const QString& text) {
  constexpr qsizetype kMenuChars = 80;
  const QString ellipsis = QStringLiteral("...");
  if (text.size() <= kMenuChars)
    return text;
  const qsizetype kept = kMenuChars - ellipsis.size();
  QString head = text.left(kept / 2);
  QString tail = text.right(kept - kept / 2);
  // Neither half of a character outside the basic plane is kept alone.
  if (!head.isEmpty() && head.back().isHighSurrogate())
    head.chop(1);
  if (!tail.isEmpty() && tail.front().isLowSurrogate())
    tail.remove(0, 1);
  return head + ellipsis + tail;
}

}  // namespace

CRecentFileList::CRecentFileList(int size) : m_nSize(std::max(0, size)) {}

void CRecentFileList::Add(const std::string& path) {
  if (path.empty() || m_nSize == 0)
    return;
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
  // Cut as the user reads it (bytes that are no UTF-8 show as replacement
  // characters), then the ampersands doubled, so that the cut never parts a
  // pair.
  QString shown =
      ElideMiddle(QString::fromStdString(Abbreviate(m_arrNames[static_cast<std::size_t>(index)])));
  return text + shown.replace(QLatin1Char('&'), QStringLiteral("&&")).toStdString();
}

void CRecentFileList::ReadList() {
  m_arrNames.clear();
  for (int i = 0; i < m_nSize; ++i) {
    const std::string path =
        CSettingsStore::GetProfileString(settings::kRecentFileSection, EntryName(i));
    if (!path.empty() && std::find(m_arrNames.begin(), m_arrNames.end(), path) == m_arrNames.end())
      m_arrNames.push_back(path);
  }
}

void CRecentFileList::WriteList() const {
  for (int i = 0; i < m_nSize; ++i) {
    if (i < static_cast<int>(m_arrNames.size()))
      CSettingsStore::WriteProfileString(settings::kRecentFileSection, EntryName(i),
                                         m_arrNames[static_cast<std::size_t>(i)]);
    else
      CSettingsStore::RemoveProfileEntry(settings::kRecentFileSection, EntryName(i));
  }
}

}  // namespace framework

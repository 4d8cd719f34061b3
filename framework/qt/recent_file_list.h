// The recent-file list: the most recently opened files first, at most a fixed
// number, kept in the settings store.
#ifndef FRAMEWORK_QT_RECENT_FILE_LIST_H
#define FRAMEWORK_QT_RECENT_FILE_LIST_H

#include <string>
#include <vector>

namespace framework {

class CRecentFileList {
 public:
  explicit CRecentFileList(int size);

  // Puts `path` first; an entry already there moves up; the oldest falls out
  // when the list is full.
  void Add(const std::string& path);
  void Remove(int index);
  int GetSize() const { return m_nSize; }
  const std::vector<std::string>& Entries() const { return m_arrNames; }

  // The text of entry `index` in the File menu: "&1 name" ... "1&0 name",
  // ampersands in the name doubled. A long name is shortened, its middle left
  // out; the entry itself keeps the whole path.
  std::string MenuText(int index) const;

  void ReadList();
  void WriteList() const;

 private:
  int m_nSize;
  std::vector<std::string> m_arrNames;
};

}  // namespace framework

#endif  // FRAMEWORK_QT_RECENT_FILE_LIST_H

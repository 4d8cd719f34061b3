// The framework's standard file dialog: open or save, a default extension, an
// initial name, option flags and a filter list written as "text|patterns|...||".
#ifndef FRAMEWORK_QT_FILE_DIALOG_H
#define FRAMEWORK_QT_FILE_DIALOG_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QStringList>

#include "framework/core/services.h"

class QFileDialog;
class QWidget;

namespace framework {

// The option flags (OFN_, framework/core/services.h) on Qt: without
// OFN_OVERWRITEPROMPT a save asks nothing before replacing a file; an open
// dialog lists and takes existing files only, which is OFN_FILEMUSTEXIST and
// OFN_PATHMUSTEXIST; Qt's dialog never changes the process's working folder,
// so OFN_NOCHANGEDIR always holds; there is no read-only box to hide
// (OFN_HIDEREADONLY); OFN_EXPLORER and OFN_ENABLETEMPLATE describe what every
// dialog here is (its own controls, added by a derived dialog in
// OnCustomize).

// Notifications the open dialog sends while it runs: the item selected in its
// file list changed, or it opened another folder.
inline constexpr int CDN_SELCHANGE = -602;
inline constexpr int CDN_FOLDERCHANGE = -603;

class CFileDialog {
 public:
  CFileDialog(bool open, const char* default_extension, const char* file_name, unsigned flags,
              const char* filter, QWidget* parent);
  virtual ~CFileDialog() = default;
  CFileDialog(const CFileDialog&) = delete;
  CFileDialog& operator=(const CFileDialog&) = delete;

  // Runs the dialog; IDOK when the user chose a file, IDCANCEL otherwise.
  int DoModal();
  // After OK, the file chosen; while the dialog runs, the item selected in its
  // file list (a file or a folder), as it was when the last CDN_SELCHANGE was
  // sent.
  std::string GetPathName() const { return m_strPathName; }
  // The folder the dialog opens in: the one a file was last chosen in (kept
  // in the settings store) while it still exists, else m_strInitialDir, else
  // the working folder.
  std::string GetInitialFolder() const;

  // The filter list as (text, patterns) pairs.
  static std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& filter);
  // The same as Qt name filters ("text (patterns)").
  static QStringList QtNameFilters(const std::string& filter);
  // `path` with ".ext" appended when its file name has no extension: ext is
  // the selected filter's single extension, or `default_extension` when that
  // filter has none ("*.*").
  static std::string WithDefaultExtension(const std::string& path, const std::string& patterns,
                                          const std::string& default_extension);

  // Replaces the dialog by a function (tests): it sees the dialog, sets
  // m_strPathName and m_nFilterIndex, and returns IDOK or IDCANCEL. Null
  // restores the real dialog. Returns the previous runner.
  using Runner = std::function<int(CFileDialog&)>;
  static Runner SetRunner(Runner runner);

  bool m_bOpenFileDialog;
  std::string m_strDefExt;
  std::string m_strFileName;
  unsigned m_nFlags;
  std::string m_strFilter;
  QWidget* m_pParentWnd;
  int m_nFilterIndex = 1;  // 1-based, the filter chosen
  std::string m_strPathName;
  // Where to open when no folder has been used yet (the current document's).
  std::string m_strInitialDir;

 protected:
  // Controls of a derived dialog, added before the dialog shows, and read
  // back when the user has chosen a file.
  virtual void OnCustomize(QFileDialog& dialog);
  virtual void OnFileChosen(QFileDialog& dialog);
  // A notification from the running dialog; true when handled. The base
  // sends CDN_SELCHANGE to OnFileNameChange and CDN_FOLDERCHANGE to
  // OnFolderChange.
  virtual bool OnNotify(int code);
  virtual void OnFileNameChange();
  virtual void OnFolderChange();

 private:
  int RunQtDialog();
};

}  // namespace framework

#endif  // FRAMEWORK_QT_FILE_DIALOG_H

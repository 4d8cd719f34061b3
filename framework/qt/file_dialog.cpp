#include "framework/qt/file_dialog.h"

#include <filesystem>

#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QString>

#include "framework/core/paths.h"
#include "framework/core/services.h"
#include "framework/qt/settings_store.h"

namespace framework {
namespace {

CFileDialog::Runner& TheRunner() {
  static CFileDialog::Runner runner;
  return runner;
}

// The one extension of a pattern such as "*.jpg"; "" for "*.*" and the like.
std::string SingleExtension(const std::string& patterns) {
  if (patterns.size() < 3 || patterns.compare(0, 2, "*.") != 0)
    return {};
  const std::string ext = patterns.substr(2);
  if (ext.find_first_of("*?;. ") != std::string::npos)
    return {};
  return ext;
}

// The folder Qt's dialog can open for `folder`. Qt lists no entry whose name
// is no UTF-8, so it cannot enter such a folder either: the nearest folder
// above it whose path it can name.
QString FolderQtCanOpen(const std::string& folder) {
  std::filesystem::path shown(folder);
  while (shown.has_relative_path() &&
         QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(shown.string()))) !=
             QByteArray::fromStdString(shown.string()))
    shown = shown.parent_path();
  return QFile::decodeName(QByteArray::fromStdString(shown.string()));
}

}  // namespace

CFileDialog::CFileDialog(bool open, const char* default_extension, const char* file_name,
                         unsigned flags, const char* filter, QWidget* parent)
    : m_bOpenFileDialog(open),
      m_strDefExt(default_extension ? default_extension : ""),
      m_strFileName(file_name ? file_name : ""),
      m_nFlags(flags),
      m_strFilter(filter ? filter : ""),
      m_pParentWnd(parent) {}

CFileDialog::Runner CFileDialog::SetRunner(Runner runner) {
  Runner previous = std::move(TheRunner());
  TheRunner() = std::move(runner);
  return previous;
}

std::vector<std::pair<std::string, std::string>> CFileDialog::ParseFilter(
    const std::string& filter) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < filter.size()) {
    const std::size_t bar1 = filter.find('|', at);
    if (bar1 == std::string::npos || bar1 == at)
      break;
    const std::size_t bar2 = filter.find('|', bar1 + 1);
    const std::size_t end = bar2 == std::string::npos ? filter.size() : bar2;
    out.emplace_back(filter.substr(at, bar1 - at), filter.substr(bar1 + 1, end - bar1 - 1));
    if (bar2 == std::string::npos)
      break;
    at = bar2 + 1;
  }
  return out;
}

QStringList CFileDialog::QtNameFilters(const std::string& filter) {
  QStringList out;
  for (const auto& [text, patterns] : ParseFilter(filter)) {
    // Qt takes a filter's patterns from the parentheses at the end of its text;
    // a text without them gets the patterns appended.
    const QString shown = QString::fromStdString(text);
    if (shown.endsWith(')') && shown.contains('('))
      out << shown;
    else
      out << shown + " (" + QString::fromStdString(patterns).replace(';', ' ') + ")";
  }
  return out;
}

std::string CFileDialog::WithDefaultExtension(const std::string& path, const std::string& patterns,
                                              const std::string& default_extension) {
  const std::string name = FileName(path);
  if (name.empty() || name.find('.') != std::string::npos)
    return path;
  std::string ext = SingleExtension(patterns);
  if (ext.empty())
    ext = default_extension;
  return ext.empty() ? path : path + "." + ext;
}

std::string CFileDialog::GetInitialFolder() const {
  std::error_code error;
  const std::string last = CSettingsStore::GetProfileString(settings::kLastFolder);
  if (!last.empty() && std::filesystem::is_directory(last, error))
    return last;
  if (!m_strInitialDir.empty() && std::filesystem::is_directory(m_strInitialDir, error))
    return m_strInitialDir;
  return std::filesystem::current_path(error).string();
}

void CFileDialog::OnCustomize(QFileDialog&) {}

void CFileDialog::OnFileChosen(QFileDialog&) {}

bool CFileDialog::OnNotify(int code) {
  switch (code) {
    case CDN_SELCHANGE:
      OnFileNameChange();
      return true;
    case CDN_FOLDERCHANGE:
      OnFolderChange();
      return true;
    default:
      return false;
  }
}

void CFileDialog::OnFileNameChange() {}

void CFileDialog::OnFolderChange() {}

int CFileDialog::DoModal() {
  const int result = TheRunner() ? TheRunner()(*this) : RunQtDialog();
  if (result != IDOK || m_strPathName.empty())
    return IDCANCEL;
  // The next dialog opens where this one left off.
  const std::string folder = std::filesystem::path(m_strPathName).parent_path().string();
  if (!folder.empty())
    CSettingsStore::WriteProfileString(settings::kLastFolder, folder);
  if (!m_bOpenFileDialog) {
    const auto filters = ParseFilter(m_strFilter);
    const std::string patterns =
        m_nFilterIndex >= 1 && m_nFilterIndex <= static_cast<int>(filters.size())
            ? filters[static_cast<std::size_t>(m_nFilterIndex - 1)].second
            : std::string();
    m_strPathName = WithDefaultExtension(m_strPathName, patterns, m_strDefExt);
  }
  return IDOK;
}

int CFileDialog::RunQtDialog() {
  QFileDialog dialog(m_pParentWnd);
  // Qt's own dialog, which derived dialogs can add controls to.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(m_bOpenFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  const QStringList names = QtNameFilters(m_strFilter);
  dialog.setNameFilters(names);
  if (!m_bOpenFileDialog && (m_nFlags & OFN_OVERWRITEPROMPT) == 0)
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  const auto filters = ParseFilter(m_strFilter);
  // The dialog appends the extension itself before it asks about replacing a
  // file, so the question names the file that will be written.
  auto suffix_for = [&](int index) {
    std::string ext = index >= 0 && index < static_cast<int>(filters.size())
                          ? SingleExtension(filters[static_cast<std::size_t>(index)].second)
                          : std::string();
    return QString::fromStdString(ext.empty() ? m_strDefExt : ext);
  };
  dialog.setDefaultSuffix(suffix_for(0));
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
    dialog.setDefaultSuffix(suffix_for(static_cast<int>(names.indexOf(filter))));
  });
  dialog.setDirectory(FolderQtCanOpen(GetInitialFolder()));
  // A pattern such as "*.jpg" is what the filters already show, not a name
  // the dialog could find.
  if (!m_strFileName.empty() && m_strFileName.find_first_of("*?") == std::string::npos)
    dialog.selectFile(QString::fromStdString(m_strFileName));
  OnCustomize(dialog);
  // The selection and folder notifications. Entering a folder empties the
  // selection, which is a selection change of its own.
  QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [this](const QString& path) {
    m_strPathName = path.toStdString();
    OnNotify(CDN_SELCHANGE);
  });
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [this](const QString&) {
    OnNotify(CDN_FOLDERCHANGE);
    m_strPathName.clear();
    OnNotify(CDN_SELCHANGE);
  });
  const int shown = dialog.exec();
  m_strPathName.clear();
  if (shown != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return IDCANCEL;
  m_strPathName = dialog.selectedFiles().first().toStdString();
  OnFileChosen(dialog);
  m_nFilterIndex = static_cast<int>(names.indexOf(dialog.selectedNameFilter())) + 1;
  return IDOK;
}

}  // namespace framework

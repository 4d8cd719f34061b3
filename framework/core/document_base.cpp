#include "framework/core/document_base.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "framework/core/paths.h"
#include "framework/core/services.h"

namespace framework {
namespace {

// A file that exists and that nobody may write, as its permission bits say
// (not access(): for root every file would be writable).
bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool CDocument::OnOpenDocument(const std::string& path) {
  if (!Show(CheckReadable(path)))
    return false;
  DeleteContents();
  return true;
}

Result CDocument::CheckReadable(const std::string& path) {
  errno = 0;
  struct stat st {};
  const int fd = OpenForReading(path, &st);
  if (fd < 0)
    return Message::OpenFailure(path, errno);
  close(fd);
  // Pipes, sockets and devices are no documents.
  if (!(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return Message::OpenFailure(path, ENODEV);
  return {};
}

bool CDocument::CheckWritable(const std::string& path) {
  if (!IsReadOnlyFile(path))
    return true;
  GetServices().ReportFileError(path, kErrorReadOnlyFile);
  return false;
}

std::string CDocument::GetPathFolder() const {
  return std::filesystem::path(m_strPathName).parent_path().string();
}

bool CDocument::OnSaveDocument(const std::string&) {
  return true;
}

bool CDocument::OnNewDocument() {
  DeleteContents();
  m_strPathName.clear();
  m_strTitle = kUntitled;
  SetModifiedFlag(false);
  return true;
}

bool CDocument::SaveModified() {
  if (!IsModified())
    return true;
  // Cancel is the default: an Enter pressed without reading neither writes
  // over the file nor throws the changes away.
  switch (GetServices().AppMessageBox(SaveChangesText(GetTitle()),
                                      MB_YESNOCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON3)) {
    case IDCANCEL:
      return false;
    case IDYES:
      return DoFileSave();
    case IDNO:
      return true;
    default:
      return false;
  }
}

bool CDocument::DoFileSave() {
  if (m_strPathName.empty() || IsReadOnlyFile(m_strPathName))
    return DoSave(std::string());
  return DoSave(m_strPathName);
}

bool CDocument::DoSave(const std::string& path) {
  std::string target = path;
  const bool chosen = target.empty();
  if (chosen) {
    target = GetServices().PromptSaveFileName(m_strPathName.empty() ? m_strTitle : m_strPathName);
    if (target.empty() || !CheckWritable(target))
      return false;
  }
  if (!OnSaveDocument(target))
    return false;
  if (chosen)
    SetPathName(target);
  return true;
}

void CDocument::SetPathName(const std::string& path) {
  m_strPathName = path;
  m_strTitle = FileName(path);
}

}  // namespace framework

/*
 * Lists a folder's JPEG files in byte order and steps through them in either direction until one
 * opens. Choosing a folder scans it, and the scan makes its first step from index -1, so one loop
 * serves both the first open and later steps. That loop moves the shared index only once a file
 * has opened, gathers the failures of the files it passes over, and asks for the following entry
 * to be decoded ahead. Virtual hooks decide whether a step may start, open the file and learn how
 * the step ended.
 */
#include "browse/FolderImageList.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "browse/FolderTreeCtrl.h"
#include "browse/StepReports.h"
#include "framework/core/paths.h"
#include "framework/core/services.h"
#include "resources/command_table.h"

namespace browse {

std::string FolderPrefix(const std::string& folder) {
  if (folder.empty() || folder.back() == kSeparator)
    return folder;
  return folder + kSeparator;
}

std::optional<std::vector<std::string>> FindJpegEntries(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(prefix.empty() ? fs::path(".") : fs::path(prefix),
                            fs::directory_options::skip_permission_denied, ec);
  if (ec)
    return std::nullopt;
  std::vector<std::string> entries;
  // An error part-way ends the loop, and the entries found so far are still returned; only a
  // folder that could not be opened gives nullopt.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (framework::HasJpegExtension(name))
      entries.push_back(prefix + name);
  }
  return entries;
}

}  // namespace browse

namespace {

void Say(const std::string& text) {
  framework::GetServices().AppMessageBox(text, framework::MB_OK);
}

std::string NoMoreImagesText(bool forward) {
  std::string text = resources::kNoMoreImages;
  text.replace(text.find("%s"), 2,
               forward ? resources::kDirectionForward : resources::kDirectionBackward);
  return text;
}

}  // namespace

int CFolderImageList::CompareFileNames(const std::string& a, const std::string& b) {
  return a.compare(b);
}

void CFolderImageList::OpenFolder(const std::string& folder) {
  m_strFolder = folder;
  ScanFolder();
  // The index stays on the file the scan opened: Next then goes on after
  // it, not back to a file already shown.
  if (m_fileNames.empty() || m_nCurrentImage < 0)
    m_nCurrentImage = 0;
  m_bFolderListValid = true;
}

void CFolderImageList::ScanFolder() {
  m_fileNames.clear();
  m_prefetch.Cancel();
  const std::string prefix = browse::FolderPrefix(m_strFolder);
  std::optional<std::vector<std::string>> entries = browse::FindJpegEntries(prefix);
  if (!entries || entries->empty()) {
    Say(resources::kNoJpegImagesFound);
    return;
  }
  m_fileNames = std::move(*entries);
  std::sort(m_fileNames.begin(), m_fileNames.end(),
            [](const std::string& a, const std::string& b) { return CompareFileNames(a, b) < 0; });
  m_bFolderListValid = true;
  // Minus one stands just before entry 0, so the forward step tries entry 0 first. In a list of
  // one, starting at 0 would already be the last index and the step would return without opening
  // anything.
  m_nCurrentImage = -1;
  OpenAdjacentImage(true);
}

void CFolderImageList::OpenAdjacentImage(bool forward) {
  const int n = static_cast<int>(m_fileNames.size());
  int i = m_nCurrentImage;
  const int last = forward ? n - 1 : 0;
  if (n == 0 || i == last)
    return;
  // Told on every way out of the step, once the question is behind it.
  struct StepEnd {
    CFolderImageList& list;
    bool opened = false;
    ~StepEnd() { list.OnStepEnded(opened); }
  };
  if (!MayReplaceDocument())
    return;
  // Its destructor runs after the Show calls below, so OnStepEnded comes once the held reports
  // have been shown.
  StepEnd step{*this};
  CStepReports reports;
  for (;;) {
    i += forward ? 1 : -1;
    if (i < 0 || i >= n)
      break;
    const std::string& path = m_fileNames[static_cast<std::size_t>(i)];
    if (reports.Open(path, [&] { return OpenImageFile(path); })) {
      step.opened = true;
      m_nCurrentImage = i;
      // Requested before Show, so the decoding can go on while a report box waits for the user.
      PrefetchAhead(forward);
      reports.Show();
      return;
    }
    if (OpenStopped())
      break;
    if (i == last) {
      reports.Show();
      Say(NoMoreImagesText(forward));
      return;
    }
  }
  reports.Show();
}

void CFolderImageList::PrefetchAhead(bool forward) {
  const int next = m_nCurrentImage + (forward ? 1 : -1);
  if (next < 0 || next >= static_cast<int>(m_fileNames.size())) {
    m_prefetch.Cancel();
    return;
  }
  m_prefetch.Request(m_fileNames[static_cast<std::size_t>(next)]);
}

void CFolderImageList::OnNextImage() {
  // The size is cast before 1 is subtracted: an empty list gives -1 and returns here, where
  // unsigned arithmetic would wrap to a huge last index.
  if (!m_bFolderListValid || m_nCurrentImage >= static_cast<int>(m_fileNames.size()) - 1)
    return;
  OpenAdjacentImage(true);
}

void CFolderImageList::OnPrevImage() {
  if (!m_bFolderListValid || m_nCurrentImage <= 0)
    return;
  OpenAdjacentImage(false);
}

void CFolderImageList::OnUpdateNextImage(framework::CCmdUI& ui) {
  ui.Enable(!m_fileNames.empty() && m_nCurrentImage != static_cast<int>(m_fileNames.size()) - 1);
}

void CFolderImageList::OnUpdatePrevImage(framework::CCmdUI& ui) {
  ui.Enable(m_nCurrentImage != 0);
}

/*
 * Supplies the base document's open test, path and title handling, and wait cursor forwarding to
 * the current services.
 */
#include "document_base.h"

#include <cerrno>
#include <cstdio>

#include "services.h"

namespace framework {

bool CDocument::OnOpenDocument(const std::string& path) {
  // Cleared so that a failure setting no errno reports 0, not a number left by an earlier call.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    GetServices().ReportOpenFailure(path, errno);
    return false;
  }
  std::fclose(f);
  // Reached only after a successful open, so an unreadable file leaves the current contents alone.
  DeleteContents();
  return true;
}

bool CDocument::OnSaveDocument(const std::string&) { return true; }

void CDocument::SetPathName(const std::string& path) {
  m_strPathName = path;
  // "/a/b.jpg" gives the title "b.jpg"; a path without a slash is its own title.
  const auto slash = path.find_last_of('/');
  m_strTitle = slash == std::string::npos ? path : path.substr(slash + 1);
}

void CDocument::BeginWaitCursor() { GetServices().BeginWaitCursor(); }
void CDocument::EndWaitCursor() { GetServices().EndWaitCursor(); }

}  // namespace framework

// The document base of the application framework: path, title and modified
// flag, and the base open that tests the file can be read.
#ifndef FRAMEWORK_DOCUMENT_BASE_H
#define FRAMEWORK_DOCUMENT_BASE_H

#include <string>

namespace framework {

class CDocument {
 public:
  CDocument() = default;
  virtual ~CDocument() = default;
  CDocument(const CDocument&) = delete;
  CDocument& operator=(const CDocument&) = delete;

  virtual bool IsModified() const { return m_bModified; }
  virtual void SetModifiedFlag(bool modified = true) { m_bModified = modified; }
  virtual void DeleteContents() {}
  // Base open: tests that the file can be opened for reading; on failure shows
  // the standard report and returns false, otherwise empties the document.
  virtual bool OnOpenDocument(const std::string& path);
  // Base save does nothing and succeeds; documents override it.
  virtual bool OnSaveDocument(const std::string& path);

  const std::string& GetPathName() const { return m_strPathName; }
  // Records the path; the title becomes the file's name.
  void SetPathName(const std::string& path);
  const std::string& GetTitle() const { return m_strTitle; }
  void SetTitle(const std::string& title) { m_strTitle = title; }

 protected:
  void BeginWaitCursor();
  void EndWaitCursor();

 private:
  bool m_bModified = false;
  std::string m_strPathName;
  std::string m_strTitle;
};

}  // namespace framework

#endif  // FRAMEWORK_DOCUMENT_BASE_H

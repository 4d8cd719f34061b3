// The document base of the application framework: path, title and modified
// flag, and the base open that tests the file can be read.
#ifndef FRAMEWORK_CORE_DOCUMENT_BASE_H
#define FRAMEWORK_CORE_DOCUMENT_BASE_H

#include <string>

#include "framework/core/cmd_target.h"
#include "framework/core/result.h"
#include "framework/core/services.h"

namespace framework {

class CDocument;

// What makes the application's document and opens files into it (on Qt, the
// single-document template with its frame and view).
class CDocTemplate {
 public:
  virtual ~CDocTemplate() = default;
  // Opens `path` as the application opens a file: the save-changes question
  // first. Null when the user cancelled or the file could not be opened.
  virtual CDocument* OpenDocumentFile(const std::string& path, bool make_visible = true) = 0;
};

class CDocument : public CCmdTarget {
 public:
  CDocument() = default;
  ~CDocument() override = default;

  virtual bool IsModified() const { return m_bModified; }
  virtual void SetModifiedFlag(bool modified = true) { m_bModified = modified; }
  virtual void DeleteContents() {}
  // Base open: tests that the file can be opened for reading (CheckReadable),
  // then empties the document.
  virtual bool OnOpenDocument(const std::string& path);
  // Succeeds when the file can be opened for reading; otherwise the
  // framework's standard report says why. The document stays as it is either
  // way.
  Result CheckReadable(const std::string& path);
  // True when a save may write under `path`: no file has that name, or the
  // file is not read-only. Otherwise shows the framework's standard file
  // report saying so, and nothing is to be written.
  bool CheckWritable(const std::string& path);
  // Base save does nothing and succeeds; documents override it.
  virtual bool OnSaveDocument(const std::string& path);
  // A new, empty document: contents deleted, not modified, no path, the
  // untitled name.
  virtual bool OnNewDocument();

  // Before the document is replaced or the application closes: when modified,
  // asks whether to save the changes. Yes saves to the document's own path
  // (asking for another name first when there is none or the file is
  // read-only); No goes on. False, to stop the replacement or the closing, on
  // Cancel or a failed save.
  virtual bool SaveModified();
  // Saves to the document's own path, or asks for a name as above.
  bool DoFileSave();
  // Saves under `path`, or under a name the user chooses when `path` is empty
  // (not a read-only file's, see CheckWritable); a chosen name becomes the
  // document's path.
  bool DoSave(const std::string& path);

  const std::string& GetPathName() const { return m_strPathName; }
  // The folder of the document's file; empty without one.
  std::string GetPathFolder() const;
  // Records the path; the title becomes the file's name.
  void SetPathName(const std::string& path);
  // The document's name as the user sees it: the file's name, or the
  // untitled name.
  const std::string& GetTitle() const { return m_strTitle; }
  void SetTitle(const std::string& title) { m_strTitle = title; }

  // The template that made the document; null for one made by hand.
  CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
  void SetDocTemplate(CDocTemplate* doc_template) { m_pDocTemplate = doc_template; }

 private:
  bool m_bModified = false;
  std::string m_strPathName;
  std::string m_strTitle = kUntitled;
  CDocTemplate* m_pDocTemplate = nullptr;
};

}  // namespace framework

#endif  // FRAMEWORK_CORE_DOCUMENT_BASE_H

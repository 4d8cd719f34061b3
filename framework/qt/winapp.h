// The Qt side of the application framework: the application object, the one
// single-document template that binds document, frame and view, the command
// line, and command routing (view, document, frame, application).
#ifndef FRAMEWORK_QT_WINAPP_H
#define FRAMEWORK_QT_WINAPP_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/cmd_target.h"
#include "framework/core/document_base.h"
#include "framework/qt/frame_resource.h"
#include "framework/qt/recent_file_list.h"

class QCommandLineParser;
class QPrinter;

namespace framework {

class CFrameWnd;
class CView;

// Show commands, numbered as the platform numbers them.
enum ShowCommand : int {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_SHOWMINIMIZED = 2,
  SW_SHOWMAXIMIZED = 3,
  SW_SHOW = 5,
  SW_SHOWMINNOACTIVE = 7,
  SW_RESTORE = 9,
};

class CSingleDocTemplate : public CDocTemplate {
 public:
  using DocFactory = std::function<std::unique_ptr<CDocument>()>;
  using FrameFactory = std::function<std::unique_ptr<CFrameWnd>()>;
  using ViewFactory = std::function<std::unique_ptr<CView>()>;

  // The frame is built from `resource`: its menu, accelerators, prompts,
  // title and icon.
  CSingleDocTemplate(CFrameResource resource, DocFactory doc, FrameFactory frame, ViewFactory view);
  ~CSingleDocTemplate() override;
  CSingleDocTemplate(const CSingleDocTemplate&) = delete;
  CSingleDocTemplate& operator=(const CSingleDocTemplate&) = delete;

  // Opens `path` into the template's one document ("" makes a new, empty
  // document), creating the document, frame and view the first time. A
  // relative path is taken from the working folder and kept absolute. Asks to
  // save a modified document first. Null when the user cancelled or the file
  // could not be opened; a frame created for a failed first document is
  // destroyed again.
  CDocument* OpenDocumentFile(const std::string& path, bool make_visible = true) override;

  CDocument* GetDocument() const { return m_pOnlyDoc.get(); }
  CFrameWnd* GetFrame() const { return m_pFrame.get(); }
  // True from the start of an OpenDocumentFile to its end, questions and
  // message boxes included.
  bool IsOpening() const { return m_nOpening > 0; }
  unsigned GetResourceId() const { return m_resource.nID; }
  const CFrameResource& GetResource() const { return m_resource; }

  // Destroys the frame and the document (at exit).
  void CloseAllDocuments();

 private:
  std::unique_ptr<CFrameWnd> CreateNewFrame();
  void InitialUpdateFrame(bool make_visible);
  // Closes the frame's window if it is still open and deletes the frame.
  void DestroyFrame();

  CFrameResource m_resource;
  DocFactory m_docFactory;
  FrameFactory m_frameFactory;
  ViewFactory m_viewFactory;
  std::unique_ptr<CDocument> m_pOnlyDoc;
  std::unique_ptr<CFrameWnd> m_pFrame;
  int m_nOpening = 0;
};

// The command line: a file to open, or nothing for a new document.
struct CCommandLineInfo {
  enum Shell { FileNew, FileOpen };
  Shell m_nShellCommand = FileNew;
  std::string m_strFileName;
};

class CWinApp : public CCmdTarget {
 public:
  // `app_name`: the application's name, the caption of its message boxes and
  // the settings store's application.
  explicit CWinApp(std::string app_name);
  ~CWinApp() override;

  virtual bool InitInstance() { return true; }
  // Writes the recent-file list; the process's exit code.
  virtual int ExitInstance();
  // The message loop, until the main window has closed; then ExitInstance.
  int Run();

  void SetRegistryKey(const std::string& key);
  // The recent-file list with room for `max_recent` entries, read from the
  // settings store.
  void LoadStdProfileSettings(int max_recent);
  void AddDocTemplate(std::unique_ptr<CSingleDocTemplate> doc_template);
  CSingleDocTemplate* GetDocTemplate() const { return m_pDocTemplate.get(); }

  virtual CDocument* OpenDocumentFile(const std::string& path);
  // True while the document is being opened, filtered or saved: work that
  // event processing runs meanwhile (a queued drop) must not open another.
  bool IsDocumentBusy() const;
  void AddToRecentFileList(const std::string& path);
  CRecentFileList* GetRecentFileList() const { return m_pRecentFileList.get(); }

  // The file to open: the one positional argument of `parser` (which the
  // caller has processed), or none for a new document. The name's bytes come
  // from `raw_arguments`, the arguments as the system passed them, where one
  // reads as the name: the parser's text has lost the bytes of a name that
  // is no UTF-8. Without one, the name is the text's UTF-8.
  static void ParseCommandLine(const QCommandLineParser& parser, CCommandLineInfo& info,
                               const std::vector<std::string>& raw_arguments = {});
  bool ProcessShellCommand(const CCommandLineInfo& info);

  // Asks to save the document if it is modified; false to stop closing.
  bool SaveAllModified();

  // The printer the print commands and print setup share.
  QPrinter* GetPrinter();

  // Standard command handlers.
  void OnFileNew();
  void OnFileOpen();
  void OnFilePrintSetup();
  void OnAppExit();
  void OnOpenRecentFile(unsigned id);

  CFrameWnd* m_pMainWnd = nullptr;
  // The start-up show command, used by the first frame only.
  int m_nCmdShow = SW_SHOWNORMAL;
  // The application's name: its title and the settings store's application.
  const std::string m_pszAppName;
  // Filter ("name|pattern|...||") and default extension of the framework's
  // own open dialog.
  std::string m_strOpenFilter;
  std::string m_strOpenDefaultExtension;

 private:
  std::unique_ptr<CSingleDocTemplate> m_pDocTemplate;
  std::unique_ptr<CRecentFileList> m_pRecentFileList;
  std::unique_ptr<QPrinter> m_pPrinter;
};

// The one application object.
CWinApp* AfxGetApp();

}  // namespace framework

#endif  // FRAMEWORK_QT_WINAPP_H

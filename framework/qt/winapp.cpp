#include "framework/qt/winapp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPageSetupDialog>
#include <QPrinter>

#include "framework/core/paths.h"
#include "framework/core/services.h"
#include "framework/core/standard_ids.h"
#include "framework/qt/file_dialog.h"
#include "framework/qt/frame_wnd.h"
#include "framework/qt/settings_store.h"
#include "framework/qt/view.h"

namespace framework {
namespace {

CWinApp* g_pApp = nullptr;

}  // namespace

CWinApp* AfxGetApp() {
  return g_pApp;
}

// ---------------------------------------------------------------------------
// CSingleDocTemplate

CSingleDocTemplate::CSingleDocTemplate(CFrameResource resource, DocFactory doc, FrameFactory frame,
                                       ViewFactory view)
    : m_resource(std::move(resource)),
      m_docFactory(std::move(doc)),
      m_frameFactory(std::move(frame)),
      m_viewFactory(std::move(view)) {}

CSingleDocTemplate::~CSingleDocTemplate() {
  CloseAllDocuments();
}

void CSingleDocTemplate::CloseAllDocuments() {
  DestroyFrame();
  m_pOnlyDoc.reset();
}

void CSingleDocTemplate::DestroyFrame() {
  if (!m_pFrame)
    return;
  // Out of the template first, so that nothing the closing runs finds a
  // frame on its way out.
  std::unique_ptr<CFrameWnd> frame = std::move(m_pFrame);
  if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == frame.get())
    app->m_pMainWnd = nullptr;
  if (!frame->IsDestroyed())
    frame->DestroyWindow();
}

std::unique_ptr<CFrameWnd> CSingleDocTemplate::CreateNewFrame() {
  std::unique_ptr<CFrameWnd> frame = m_frameFactory();
  std::unique_ptr<CView> view = m_viewFactory();
  if (!frame || !view)
    return nullptr;
  view->SetDocument(m_pOnlyDoc.get());
  // The frame takes the view as its child.
  if (!frame->LoadFrame(m_resource, view.release()))
    return nullptr;
  return frame;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const std::string& path, bool make_visible) {
  struct Opening {
    int& depth;
    explicit Opening(int& d) : depth(d) { ++depth; }
    ~Opening() { --depth; }
  } opening(m_nOpening);
  bool created_doc = false;
  if (m_pOnlyDoc) {
    if (!m_pOnlyDoc->SaveModified())
      return nullptr;
  } else {
    m_pOnlyDoc = m_docFactory();
    if (!m_pOnlyDoc)
      return nullptr;
    m_pOnlyDoc->SetDocTemplate(this);
    created_doc = true;
  }
  bool created_frame = false;
  if (!m_pFrame) {
    m_pFrame = CreateNewFrame();
    if (!m_pFrame) {
      if (created_doc)
        m_pOnlyDoc.reset();
      return nullptr;
    }
    created_frame = true;
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == nullptr)
      app->m_pMainWnd = m_pFrame.get();
  }
  // What this call created goes again when the document cannot be made.
  auto give_up = [&]() -> CDocument* {
    if (created_frame)
      DestroyFrame();
    if (created_doc)
      m_pOnlyDoc.reset();
    return nullptr;
  };

  CDocument* doc = m_pOnlyDoc.get();
  if (path.empty()) {
    if (!doc->OnNewDocument())
      return give_up();
  } else {
    // Kept absolute: the recent-file list and the document's own Save must
    // still find the file when the working folder is another.
    const std::string full_path = AbsolutePath(path);
    const bool was_modified = doc->IsModified();
    doc->SetModifiedFlag(false);
    if (!doc->OnOpenDocument(full_path)) {
      // The user has been told. The previous title and path stay, and so
      // does the modified flag of before.
      if (!created_frame && !doc->IsModified())
        doc->SetModifiedFlag(was_modified);
      return give_up();
    }
    doc->SetPathName(full_path);
    if (CWinApp* app = AfxGetApp())
      app->AddToRecentFileList(full_path);
  }
  InitialUpdateFrame(make_visible);
  return doc;
}

void CSingleDocTemplate::InitialUpdateFrame(bool make_visible) {
  if (CView* view = m_pFrame->GetActiveView())
    view->OnInitialUpdate();
  if (make_visible) {
    int show = -1;
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd == m_pFrame.get()) {
      show = app->m_nCmdShow;
      app->m_nCmdShow = -1;  // the start-up's show command counts once
    }
    m_pFrame->ActivateFrame(show);
  }
  // The keys go to the new picture without a click on it first.
  if (CView* view = m_pFrame->GetActiveView())
    view->setFocus(Qt::OtherFocusReason);
  m_pFrame->UpdateFrameTitleForDocument(m_pOnlyDoc->GetTitle());
}

// ---------------------------------------------------------------------------
// CWinApp

CWinApp::CWinApp(std::string app_name) : m_pszAppName(std::move(app_name)) {
  g_pApp = this;
  AfxSetAppName(m_pszAppName);
  OnCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
  OnCommand(ID_FILE_PRINT_SETUP, [this] { OnFilePrintSetup(); });
  OnCommand(ID_APP_EXIT, [this] { OnAppExit(); });
  OnCommandRange(ID_FILE_MRU_FILE1, ID_FILE_MRU_LAST,
                 [this](unsigned id) { OnOpenRecentFile(id); });
}

CWinApp::~CWinApp() {
  m_pDocTemplate.reset();
  if (g_pApp == this)
    g_pApp = nullptr;
}

int CWinApp::ExitInstance() {
  if (m_pRecentFileList)
    m_pRecentFileList->WriteList();
  return 0;
}

int CWinApp::Run() {
  if (m_pMainWnd != nullptr && !m_pMainWnd->IsDestroyed())
    QApplication::exec();
  const int code = ExitInstance();
  if (m_pDocTemplate)
    m_pDocTemplate->CloseAllDocuments();
  return code;
}

void CWinApp::SetRegistryKey(const std::string& key) {
  CSettingsStore::SetRegistryKey(key, m_pszAppName);
}

void CWinApp::LoadStdProfileSettings(int max_recent) {
  m_pRecentFileList = std::make_unique<CRecentFileList>(max_recent);
  m_pRecentFileList->ReadList();
}

void CWinApp::AddDocTemplate(std::unique_ptr<CSingleDocTemplate> doc_template) {
  m_pDocTemplate = std::move(doc_template);
}

bool CWinApp::IsDocumentBusy() const {
  return GetServices().IsWaiting() || (m_pDocTemplate && m_pDocTemplate->IsOpening());
}

CDocument* CWinApp::OpenDocumentFile(const std::string& path) {
  if (!m_pDocTemplate)
    return nullptr;
  return m_pDocTemplate->OpenDocumentFile(path);
}

void CWinApp::AddToRecentFileList(const std::string& path) {
  if (!m_pRecentFileList)
    return;
  m_pRecentFileList->Add(path);
  // Kept at once, so that a crash later loses nothing.
  m_pRecentFileList->WriteList();
}

void CWinApp::ParseCommandLine(const QCommandLineParser& parser, CCommandLineInfo& info,
                               const std::vector<std::string>& raw_arguments) {
  info = CCommandLineInfo{};
  const QStringList files = parser.positionalArguments();
  if (files.isEmpty())
    return;
  info.m_nShellCommand = CCommandLineInfo::FileOpen;
  const QString& name = files.front();
  info.m_strFileName = QFile::encodeName(name).toStdString();
  // The name follows the options, so the last argument that reads as it is
  // the one (an option that reads the same is the same bytes).
  for (auto raw = raw_arguments.rbegin(); raw != raw_arguments.rend(); ++raw)
    if (QFile::decodeName(QByteArray::fromStdString(*raw)) == name) {
      info.m_strFileName = *raw;
      break;
    }
}

bool CWinApp::ProcessShellCommand(const CCommandLineInfo& info) {
  if (info.m_nShellCommand == CCommandLineInfo::FileOpen)
    return OpenDocumentFile(info.m_strFileName) != nullptr;
  OnFileNew();
  return m_pMainWnd != nullptr;
}

bool CWinApp::SaveAllModified() {
  if (!m_pDocTemplate || m_pDocTemplate->GetDocument() == nullptr)
    return true;
  CDocument* doc = m_pDocTemplate->GetDocument();
  const bool ok = doc->SaveModified();
  if (CFrameWnd* frame = m_pDocTemplate->GetFrame())
    frame->UpdateFrameTitleForDocument(doc->GetTitle());
  return ok;
}

QPrinter* CWinApp::GetPrinter() {
  if (!m_pPrinter)
    m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
  return m_pPrinter.get();
}

void CWinApp::OnFileNew() {
  if (m_pDocTemplate)
    m_pDocTemplate->OpenDocumentFile(std::string());
}

void CWinApp::OnFileOpen() {
  FilePrompt prompt;
  prompt.default_extension = m_strOpenDefaultExtension;
  prompt.flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
  prompt.filter = m_strOpenFilter;
  if (const CDocument* doc = m_pDocTemplate ? m_pDocTemplate->GetDocument() : nullptr)
    prompt.initial_folder = doc->GetPathFolder();
  if (const std::string path = GetServices().PromptOpenFileName(prompt); !path.empty())
    OpenDocumentFile(path);
}

void CWinApp::OnFilePrintSetup() {
  QPageSetupDialog dialog(GetPrinter(), m_pMainWnd);
  dialog.exec();
}

void CWinApp::OnAppExit() {
  if (m_pMainWnd != nullptr)
    m_pMainWnd->close();
}

void CWinApp::OnOpenRecentFile(unsigned id) {
  if (!m_pRecentFileList)
    return;
  const int index = static_cast<int>(id - ID_FILE_MRU_FILE1);
  const auto& names = m_pRecentFileList->Entries();
  if (index < 0 || index >= static_cast<int>(names.size()))
    return;
  const std::string path = names[static_cast<std::size_t>(index)];
  if (OpenDocumentFile(path) == nullptr) {
    // A file that can no longer be opened leaves the list; one the user
    // declined to replace the document for stays. The test must not wait on
    // what the entry has become (a named pipe blocks an ordinary open until
    // someone writes to it).
    if (!IsReadableFile(path)) {
      auto& list = *m_pRecentFileList;
      for (int i = 0; i < static_cast<int>(list.Entries().size()); ++i)
        if (list.Entries()[static_cast<std::size_t>(i)] == path)
          list.Remove(i);
      list.WriteList();
    }
  }
}

}  // namespace framework

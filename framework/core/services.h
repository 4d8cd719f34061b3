// How the image core reaches the user: message boxes, the wait cursor, the
// standard file reports and the prompts for a file to open or save under. The
// viewer installs a Qt implementation; the console one is the default (the
// command-line tool's), and tests install a recording one.
#ifndef FRAMEWORK_CORE_SERVICES_H
#define FRAMEWORK_CORE_SERVICES_H

#include <string>
#include <utility>

namespace framework {

// Message box buttons and results, numbered as the platform numbers them.
enum MessageBoxType : unsigned {
  MB_OK = 0x0,
  MB_YESNOCANCEL = 0x3,
  MB_ICONERROR = 0x10,
  MB_ICONEXCLAMATION = 0x30,
  // Which button is the default: the first unless one of these says otherwise.
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
};
enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Options of the file prompts, numbered as the platform numbers them; the Qt
// layer's file dialog says what each comes to there.
inline constexpr unsigned OFN_OVERWRITEPROMPT = 0x2;  // ask before replacing a file
inline constexpr unsigned OFN_HIDEREADONLY = 0x4;     // no read-only box
inline constexpr unsigned OFN_NOCHANGEDIR = 0x8;      // the working folder stays
inline constexpr unsigned OFN_ENABLETEMPLATE = 0x40;  // the application's own dialog
inline constexpr unsigned OFN_PATHMUSTEXIST = 0x800;
inline constexpr unsigned OFN_FILEMUSTEXIST = 0x1000;
inline constexpr unsigned OFN_EXPLORER = 0x80000;  // explorer style

// What a prompt for a file to open shows.
struct FilePrompt {
  // Added to a name typed without one.
  std::string default_extension;
  // The name it starts with ("*.jpg": the files it lists).
  std::string file_name;
  unsigned flags = 0;  // OFN_ options
  // "text|patterns|...||".
  std::string filter;
  // Where it opens when no folder has been used yet.
  std::string initial_folder;
};

// The application's name, the caption of its message boxes: empty until the
// application gives it.
const std::string& AfxGetAppName();
void AfxSetAppName(const std::string& name);

class Services {
 public:
  virtual ~Services() = default;

  // Application message box: captioned with the application title.
  virtual int AppMessageBox(const std::string& text, unsigned type) = 0;
  // Application message box with details below its text (what the text
  // concerns and why); without a place for them, the text alone.
  virtual int AppMessageBoxWithDetails(const std::string& text, const std::string& details,
                                       unsigned type) {
    return details.empty() ? AppMessageBox(text, type) : AppMessageBox(text + "\n" + details, type);
  }
  // Plain message box with its own caption and no owner window.
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
  // True while a wait cursor is up, that is while a long operation is under
  // way; where showing it lets queued work run, that work can ask this.
  virtual bool IsWaiting() const { return false; }
  // The framework's standard report that a document cannot be opened.
  virtual void ReportOpenFailure(const std::string& path, int error_number) = 0;
  // The framework's standard report that a file cannot be created or written.
  virtual void ReportFileError(const std::string& path, int error_number) = 0;
  // Asks for a file to open (the framework's open dialog, or the
  // application's own where the prompt's flags name OFN_ENABLETEMPLATE); ""
  // when the user cancels.
  virtual std::string PromptOpenFileName(const FilePrompt& prompt) = 0;
  // Asks for a file name to save a document under (the framework's save
  // dialog, its document filter); "" when the user cancels.
  virtual std::string PromptSaveFileName(const std::string& initial_name) = 0;
};

// The process's services. Until one is installed, a console implementation
// that writes messages to standard error is used.
Services& GetServices();
// Installs `services` (not owned; null restores the default) and returns the
// previous one.
Services* SetServices(Services* services);

// Installs services for as long as it lives and puts the previous ones back.
class CScopedServices {
 public:
  explicit CScopedServices(Services* services) : m_pPrevious(SetServices(services)) {}
  ~CScopedServices() { SetServices(m_pPrevious); }
  CScopedServices(const CScopedServices&) = delete;
  CScopedServices& operator=(const CScopedServices&) = delete;

 private:
  Services* m_pPrevious;
};

// The wait cursor for as long as it lives, on every way out.
class CWaitCursor {
 public:
  CWaitCursor() { GetServices().BeginWaitCursor(); }
  ~CWaitCursor() { GetServices().EndWaitCursor(); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// The name of a document that has no file yet.
inline constexpr const char* kUntitled = "Untitled";
// The framework's report that a print job could not be started or finished.
inline constexpr const char* kPrintFailed = "The document could not be printed.";

// An error number of the framework's own, beyond the system's: the file named
// is a device, a pipe, a socket or a link to nothing, and is never replaced
// by a file written in its place.
inline constexpr int kErrorNotRegularFile = 0x10000;
// Another of the framework's own: the file named is read-only, and a save
// under its name is refused rather than replace it.
inline constexpr int kErrorReadOnlyFile = 0x10001;

// What an error number means, as the reports word it: the system's text, or
// the framework's for its own numbers.
std::string ErrorReason(int error_number);

// Texts of the framework's standard reports and questions.
std::string SaveChangesText(const std::string& title);
std::string OpenFailureText(const std::string& path, int error_number);
std::string FileErrorText(const std::string& path, int error_number);

// Console implementation, the default until other services are installed.
class ConsoleServices : public Services {
 public:
  int AppMessageBox(const std::string& text, unsigned type) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  void ReportOpenFailure(const std::string& path, int error_number) override;
  void ReportFileError(const std::string& path, int error_number) override;
  std::string PromptOpenFileName(const FilePrompt&) override { return {}; }
  std::string PromptSaveFileName(const std::string&) override { return {}; }
};

}  // namespace framework

#endif  // FRAMEWORK_CORE_SERVICES_H

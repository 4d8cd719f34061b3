// The viewer's command vocabulary in one place: command ids, the main menu,
// the accelerator table, the status-bar prompts and the other texts the user
// reads. Menus, key bindings and prompts are all built from these tables.
#ifndef RESOURCES_COMMAND_TABLE_H
#define RESOURCES_COMMAND_TABLE_H

#include <Qt>
#include <optional>
#include <string>
#include <vector>

namespace resources {

// Resource numbers.
inline constexpr unsigned IDR_MAINFRAME = 128;
inline constexpr unsigned IDD_ABOUTBOX = 143;
inline constexpr unsigned IDB_SPLASH = 146;
inline constexpr unsigned AFX_IDW_STATUS_BAR = 59393;

// Command ids.
enum CommandId : unsigned {
  ID_FILE_OPEN = 57601,
  ID_FILE_SAVE_AS = 57604,
  ID_FILE_PRINT_SETUP = 57606,
  ID_FILE_PRINT = 57607,
  ID_FILE_PRINT_DIRECT = 57608,
  ID_FILE_PRINT_PREVIEW = 57609,
  ID_FILE_MRU_FILE1 = 57616,
  ID_FILE_MRU_LAST = 57616 + 9,
  ID_EDIT_COPY = 57634,
  ID_EDIT_SELECT_ALL = 57642,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_NEXT_PANE = 57680,
  ID_PREV_PANE = 57681,

  ID_OPTIONS = 32771,
  ID_OPEN_FOLDER = 32772,
  ID_PREV_IMAGE = 32775,
  ID_NEXT_IMAGE = 32776,
  ID_IMAGE_INFO = 32777,
  ID_VIEW_REAL_SIZE = 32792,
  ID_VIEW_FIT = 32793,
  ID_BENCHMARK = 32812,
  ID_FILTER_STAT_KNN = 32838,
  ID_FILTER_STAT_NLM = 32839,
  ID_FILTER_STAT_QNLM = 32840,
  ID_SECONDARY_LOW = 32842,
  ID_SECONDARY_MEDIUM = 32843,
  ID_SECONDARY_HIGH = 32844,
  ID_INTENSITY_AVERAGE = 32845,
  ID_INTENSITY_QUITE_HEAVY = 32846,
  ID_INTENSITY_HEAVY = 32847,
  ID_INTENSITY_QUITE_LIGHT = 32848,
  ID_INTENSITY_LIGHT = 32849,
  ID_INTENSITY_NONE = 32850,
  ID_FILTER_KNN = 32851,
  ID_FILTER_NLM = 32852,
  ID_FILTER_QNLM = 32853,
};

// One item of a popup menu; id 0 is a separator.
struct MenuItem {
  unsigned id;
  const char* text;  // "\t" separates the key hint shown at the right
  bool greyed;
};

struct Popup {
  const char* text;
  std::vector<MenuItem> items;
};

// The main menu, popups in order.
const std::vector<Popup>& MainMenu();

// One accelerator: a key with its modifiers and the command it sends.
struct Accelerator {
  Qt::KeyboardModifiers modifiers;
  Qt::Key key;
  unsigned id;
};

// The accelerator table, in order.
const std::vector<Accelerator>& AcceleratorTable();

// The string resource of a command ("prompt\ntip"), if there is one.
std::optional<std::string> CommandString(unsigned id);
// The status-bar prompt of a command: the string's text before "\n"; empty
// when the command has no string.
std::string StatusPrompt(unsigned id);

// Qt resource paths of the icon of a resource number and of a bitmap.
std::string IconPath(unsigned id);
std::string BitmapPath(unsigned id);

// Texts.
inline constexpr const char* kIdleMessage = "Ready";                     // status bar
inline constexpr const char* kFrameTitle = "Kestrova/App by Merrowind";  // from string 128
inline constexpr const char* kRegistryKey = "Tollemar";
inline constexpr const char* kSplashFailed = "Failed to create splash screen";
inline constexpr const char* kRecentFileItem = "Recent File";
inline constexpr const char* kAboutOk = "OK";

// Save As dialog.
inline constexpr const char* kSaveAsDefaultExtension = "jpg";
inline constexpr const char* kSaveAsInitialName = "noname";
inline constexpr const char* kSaveAsFilter =
    "JPEG Files (*.jpg)|*.jpg|Windows Bitmap Files (*.bmp)|*.bmp|All Files (*.*)|*.*||";
// The framework's own open and save dialogs, from the document type string.
inline constexpr const char* kDocumentFilter = "JPG Files (*.jpg)|*.jpg|All Files (*.*)|*.*||";
inline constexpr const char* kDocumentDefaultExtension = "jpg";

}  // namespace resources

#endif  // RESOURCES_COMMAND_TABLE_H

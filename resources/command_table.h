// The viewer's command vocabulary in one place: command ids, the main menu,
// the accelerator table, the status-bar prompts and the other texts the user
// reads. Menus, key bindings and prompts are all built from these tables.
#ifndef RESOURCES_COMMAND_TABLE_H
#define RESOURCES_COMMAND_TABLE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/standard_ids.h"
#include "framework/qt/frame_resource.h"

namespace resources {

// Resource numbers.
inline constexpr unsigned IDR_MAINFRAME = 128;
inline constexpr unsigned IDD_IMAGE_INFO = 136;
inline constexpr unsigned IDD_OPTIONS = 137;
inline constexpr unsigned IDD_ABOUTBOX = 143;
inline constexpr unsigned IDB_SPLASH = 146;
using framework::AFX_IDW_STATUS_BAR;

// Controls of the dialogs (the "controlId" property of their widgets in the
// .ui files). Image information: the three numbers.
enum ControlId : int {
  IDC_IMAGE_WIDTH = 1006,
  IDC_IMAGE_HEIGHT = 1007,
  IDC_IMAGE_COLORS = 1008,
  // Options: the five check boxes.
  IDC_RESIZE_WITH_IMAGE = 1009,
  IDC_CENTER_TO_PREVIOUS = 1010,
  IDC_CENTER_IN_WINDOW = 1011,
  IDC_SCALE_TO_FIT = 1012,
  IDC_CENTER_ON_PAGE = 1013,
  // The open dialog's panel: the check box (also its command), the preview
  // box and the four read-only fields.
  IDC_PREVIEW = 140,
  IDC_PREVIEW_BOX = 1020,
  IDC_JPEG_COMMENTS = 1021,
  IDC_COLOR = 1022,
  IDC_SUBSAMPLING = 1024,
  IDC_PREVIEW_INFO = 1026,
};

// The framework's standard commands the viewer uses.
using framework::ID_APP_ABOUT;
using framework::ID_APP_EXIT;
using framework::ID_EDIT_COPY;
using framework::ID_EDIT_SELECT_ALL;
using framework::ID_FILE_MRU_FILE1;
using framework::ID_FILE_OPEN;
using framework::ID_FILE_PRINT;
using framework::ID_FILE_PRINT_DIRECT;
using framework::ID_FILE_PRINT_PREVIEW;
using framework::ID_FILE_PRINT_SETUP;
using framework::ID_FILE_SAVE_AS;
using framework::ID_NEXT_PANE;
using framework::ID_PREV_PANE;
// The viewer keeps ten recent files.
inline constexpr int kRecentFileCount = 10;
inline constexpr unsigned ID_FILE_MRU_LAST = ID_FILE_MRU_FILE1 + kRecentFileCount - 1;

// The viewer's own command ids.
enum CommandId : unsigned {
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

using framework::Accelerator;
using framework::MenuItem;
using framework::Popup;

// The main menu, popups in order.
const std::vector<Popup>& MainMenu();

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

// The main frame's menu, accelerators, prompts, title and icon (resource
// IDR_MAINFRAME), as the framework builds a frame from them.
framework::CFrameResource MainFrameResource();

// Texts.
inline constexpr const char* kIdleMessage = "Ready";                     // status bar
inline constexpr const char* kFrameTitle = "Kestrova/App by Merrowind";  // from string 128
inline constexpr const char* kRegistryKey = "Tollemar";
// The application's name: the caption of its message boxes and the settings
// store's application.
inline constexpr const char* kAppTitle = "Kestrova/App";
inline constexpr const char* kSplashFailed = "Failed to create splash screen";
inline constexpr const char* kRecentFileItem = "Recent File";
inline constexpr const char* kAboutOk = "OK";
// Image info with an empty document.
inline constexpr const char* kNoImageInView = "No image in view";

// Save As dialog.
inline constexpr const char* kSaveAsDefaultExtension = "jpg";
inline constexpr const char* kSaveAsInitialName = "noname";
inline constexpr const char* kJpegQualityLabel = "JPEG &quality:";
inline constexpr const char* kSaveAsFilter =
    "JPEG Files (*.jpg)|*.jpg|Windows Bitmap Files (*.bmp)|*.bmp|All Files (*.*)|*.*||";
// Open dialog's panel (dialog 141).
inline constexpr const char* kPreviewCheck = "Preview";
inline constexpr const char* kJpegCommentsLabel = "JPEG Comments";
inline constexpr const char* kSubsamplingLabel = "Subsampling";
inline constexpr const char* kColorLabel = "Color";
// Under the preview: the picture's width, height and channels.
inline constexpr const char* kPreviewInfoFormat = "%d X %d X %d";
// Folder browsing.
inline constexpr const char* kNoJpegImagesFound = "No JPEG images found in specified folder";
// %s: kDirectionForward or kDirectionBackward.
inline constexpr const char* kNoMoreImages = "There are no more images to view in %s direction";
inline constexpr const char* kDirectionForward = "forward";
inline constexpr const char* kDirectionBackward = "backward";
// The one box for the files a step skipped, below "Error opening JPEG file":
// the number of files (%d), a line for each of the first kSkippedFilesNamed
// (its name and why), then how many more (%d).
inline constexpr const char* kSkippedFiles = "%d files could not be opened and were skipped:";
inline constexpr std::size_t kSkippedFilesNamed = 20;
inline constexpr const char* kSkippedFilesMore = "and %d more";
// The pattern a folder's files must match for the picker to frame it.
inline constexpr const char* kFolderPattern = "*.JPG";
inline constexpr const char* kFolderPickerTitle = "Select folder to view from:";
// The picker's root item and its places, labelled "name (path)".
inline constexpr const char* kComputerItem = "Computer";
inline constexpr const char* kFileSystemPlace = "File System";
inline constexpr const char* kHomePlace = "Home";

// The framework's own open and save dialogs, from the document type string.
inline constexpr const char* kDocumentFilter = "JPG Files (*.jpg)|*.jpg|All Files (*.*)|*.*||";
inline constexpr const char* kDocumentDefaultExtension = "jpg";

}  // namespace resources

#endif  // RESOURCES_COMMAND_TABLE_H

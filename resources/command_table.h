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
  // Judging what the filter did: zoom, the original, split and difference
  // views, the overlay of what ran.
  ID_VIEW_ZOOM_IN = 32860,
  ID_VIEW_ZOOM_OUT = 32861,
  ID_VIEW_ORIGINAL = 32862,
  ID_VIEW_SPLIT = 32863,
  ID_VIEW_SPLIT_HORIZONTAL = 32864,
  ID_VIEW_DIFFERENCE = 32865,
  ID_VIEW_DIFFERENCE_GAIN = 32866,
  ID_VIEW_WHAT_RAN = 32867,
};

// The key that shows the original while it is held down (no modifier): not
// an accelerator, the view reads it.
inline constexpr Qt::Key kHoldOriginalKey = Qt::Key_Space;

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

// The text of a command's menu item as the user reads it: without its
// mnemonic "&" and key hint; empty for a command with no item.
std::string MenuItemName(unsigned id);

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

// The difference view's gain item; %d: the gain in force.
inline constexpr const char* kDifferenceGainItem = "Difference &Gain \u00D7%d\tCtrl+G";
// The status bar after a zoom step (%s: the zoom) and a change of the gain.
inline constexpr const char* kZoomMessage = "Zoom: %s";
inline constexpr const char* kDifferenceGainMessage = "Difference gain: \u00D7%d";
// The overlay of what ran, a line each.
inline constexpr const char* kWhatRanIntensity = "Intensity: %s (%g)";
inline constexpr const char* kWhatRanFilterType = "Filter type: %s (%d)";
inline constexpr const char* kWhatRanSecondary = "Secondary: %s (%g)";
inline constexpr const char* kWhatRanNoise = "Noise level (Stat types): %.2f";
inline constexpr const char* kWhatRanNoNoise = "Noise level (Stat types): not measured";
inline constexpr const char* kWhatRanLastRun = "Last run: %.0f ms, %.1f MP/s";
inline constexpr const char* kWhatRanNoRun = "Last run: none on this picture";
inline constexpr const char* kWhatRanZoom = "Zoom: %s";
inline constexpr const char* kWhatRanFitZoom = "Zoom: fit, %s";
inline constexpr const char* kWhatRanFiltered = "Showing: filtered";
inline constexpr const char* kWhatRanOriginal = "Showing: original";
inline constexpr const char* kWhatRanSplit = "Showing: original | filtered";
inline constexpr const char* kWhatRanSplitHorizontal = "Showing: original above, filtered below";
inline constexpr const char* kWhatRanDifference =
    "Showing: difference 128 + \u00D7%d (original \u2212 filtered)";

// The status bar while long work goes on: a filter run (%s: the filter type
// and the intensity level as the overlay names them), an open, a save; %d:
// the percentage done. The button that stops it.
inline constexpr const char* kFilteringMessage = "Filtering %s, %s\u2026 %d%%";
inline constexpr const char* kOpeningMessage = "Opening\u2026 %d%%";
inline constexpr const char* kSavingMessage = "Saving\u2026 %d%%";
inline constexpr const char* kCancelButton = "Cancel";

// The framework's own open and save dialogs, from the document type string.
inline constexpr const char* kDocumentFilter = "JPG Files (*.jpg)|*.jpg|All Files (*.*)|*.*||";
inline constexpr const char* kDocumentDefaultExtension = "jpg";

}  // namespace resources

#endif  // RESOURCES_COMMAND_TABLE_H

/*
 * Holds the main menu, the key bindings and the command texts as fixed tables, and answers lookups
 * by command id from them. Each table is a static inside its function, built on the first call and
 * unchanged afterwards, so no set-up call or order of calls is needed. MainFrameResource gathers
 * the tables into the single structure for the main frame, while StatusPrompt and MenuItemName cut
 * the stored texts down to what the user reads. An id with no entry gives an empty result, not an
 * error.
 */
#include "resources/command_table.h"

#include <map>

namespace resources {

// In an item's text, "&" marks the mnemonic and everything after the tab is the key hint. The hint
// is only text: the binding itself is a row of AcceleratorTable, so changing a key means editing
// both. Rows with id 0 and a null text stand between groups of commands, so code that walks the
// items must test the text before reading it.
const std::vector<Popup>& MainMenu() {
  // Built once, on the first call; initialisation of a local static is thread-safe. Callers share
  // this one object through the const reference, which stays valid until the program's statics are
  // destroyed.
  static const std::vector<Popup> menu = {
      {"&File",
       {
           {ID_FILE_OPEN, "&Open...\tCtrl+O", false},
           {ID_FILE_SAVE_AS, "Save &As...\tCtrl+S", false},
           {0, nullptr, false},
           {ID_OPEN_FOLDER, "Open Folder...\tCtrl+D", false},
           {ID_NEXT_IMAGE, "Next Image\tCtrl+N", false},
           {ID_PREV_IMAGE, "Prev Image\tCtrl+B", false},
           {0, nullptr, false},
           {ID_FILE_MRU_FILE1, kRecentFileItem, true},
           {0, nullptr, false},
           {ID_APP_EXIT, "E&xit", false},
           {0, nullptr, false},
           {ID_FILE_PRINT, "&Print...\tCtrl+P", false},
           {ID_FILE_PRINT_PREVIEW, "Print Pre&view", false},
           {ID_FILE_PRINT_SETUP, "P&rint Setup...", false},
       }},
      {"&Intensity",
       {
           {ID_INTENSITY_NONE, "&None\tCtrl+0", false},
           {0, nullptr, false},
           {ID_INTENSITY_LIGHT, "Light\tCtrl+1", false},
           {ID_INTENSITY_QUITE_LIGHT, "Quite Light\tCtrl+2", false},
           {ID_INTENSITY_AVERAGE, "Average\tCtrl+3", false},
           {ID_INTENSITY_QUITE_HEAVY, "Quite Heavy\tCtrl+4", false},
           {ID_INTENSITY_HEAVY, "Heavy\tCtrl+5", false},
           {0, nullptr, false},
           {ID_BENCHMARK, "&Benchmark", false},
           {0, nullptr, false},
           {ID_SECONDARY_LOW, "Keep Less Detail", false},
           {ID_SECONDARY_MEDIUM, "Keep Normal Detail", false},
           {ID_SECONDARY_HIGH, "Keep More Detail", false},
       }},
      {"Filter Type",
       {
           {ID_FILTER_KNN, "K Nearest Neighbors\tAlt+0", false},
           {ID_FILTER_NLM, "Non Local Means\tAlt+1", false},
           {ID_FILTER_QNLM, "Quick Non Local Means\tAlt+2", false},
           {0, nullptr, false},
           {ID_FILTER_STAT_KNN, "Stat K Nearest Neighbors", false},
           {ID_FILTER_STAT_NLM, "Stat Non Local Means", false},
           {ID_FILTER_STAT_QNLM, "Stat Quick Non Local Means", false},
       }},
      {"&View",
       {
           {ID_VIEW_REAL_SIZE, "&Real size\tCtrl+R", false},
           {ID_VIEW_FIT, "&Fit image to window\tCtrl+F", false},
           {0, nullptr, false},
           {ID_OPTIONS, "&Options...", false},
           {ID_IMAGE_INFO, "Image &info...\tCtrl+I", false},
           {0, nullptr, false},
           {ID_VIEW_ZOOM_IN, "&Zoom In\tCtrl++", false},
           {ID_VIEW_ZOOM_OUT, "Zoom O&ut\tCtrl+-", false},
           {0, nullptr, false},
           {ID_VIEW_ORIGINAL, "Show Ori&ginal (hold Space)", false},
           {ID_VIEW_SPLIT, "&Split View\tCtrl+L", false},
           {ID_VIEW_SPLIT_HORIZONTAL, "Split &Horizontally\tCtrl+Shift+L", false},
           {ID_VIEW_DIFFERENCE, "&Difference View\tCtrl+M", false},
           {ID_VIEW_DIFFERENCE_GAIN, "Difference &Gain \u00D74\tCtrl+G", false},
           {0, nullptr, false},
           {ID_VIEW_WHAT_RAN, "&What Ran\tCtrl+T", false},
       }},
      {"&Help",
       {
           {ID_APP_ABOUT, "&About Kestrova/App...", false},
       }},
  };
  return menu;
}

// Each row gives modifiers, key and command. Several rows may lead to one command: Ctrl+C and
// Ctrl+Insert both give ID_EDIT_COPY. Ctrl+L and Ctrl+Shift+L differ only in their modifiers, so
// these are as much a part of the binding as the key. Some bound commands, such as ID_NEXT_PANE,
// have neither a menu item nor a string.
const std::vector<Accelerator>& AcceleratorTable() {
  static const std::vector<Accelerator> table = {
      {Qt::NoModifier, Qt::Key_5, ID_INTENSITY_HEAVY},
      {Qt::ControlModifier, Qt::Key_2, ID_INTENSITY_AVERAGE},
      {Qt::ControlModifier, Qt::Key_4, ID_INTENSITY_AVERAGE},
      {Qt::ControlModifier, Qt::Key_0, ID_INTENSITY_NONE},
      {Qt::ControlModifier, Qt::Key_3, ID_INTENSITY_QUITE_HEAVY},
      {Qt::ControlModifier, Qt::Key_1, ID_INTENSITY_QUITE_LIGHT},
      {Qt::ControlModifier, Qt::Key_C, ID_EDIT_COPY},
      {Qt::ControlModifier, Qt::Key_Insert, ID_EDIT_COPY},
      {Qt::ControlModifier, Qt::Key_A, ID_EDIT_SELECT_ALL},
      {Qt::ControlModifier, Qt::Key_D, ID_OPEN_FOLDER},
      {Qt::ControlModifier, Qt::Key_O, ID_FILE_OPEN},
      {Qt::ControlModifier, Qt::Key_P, ID_FILE_PRINT},
      {Qt::ControlModifier, Qt::Key_S, ID_FILE_SAVE_AS},
      {Qt::AltModifier, Qt::Key_0, ID_FILTER_KNN},
      {Qt::NoModifier, Qt::Key_F6, ID_NEXT_PANE},
      {Qt::AltModifier, Qt::Key_2, ID_FILTER_QNLM},
      {Qt::AltModifier, Qt::Key_1, ID_FILTER_NLM},
      {Qt::ShiftModifier, Qt::Key_F6, ID_PREV_PANE},
      {Qt::ControlModifier, Qt::Key_F, ID_VIEW_FIT},
      {Qt::ControlModifier, Qt::Key_N, ID_NEXT_IMAGE},
      {Qt::ControlModifier, Qt::Key_B, ID_PREV_IMAGE},
      {Qt::ControlModifier, Qt::Key_R, ID_VIEW_REAL_SIZE},
      {Qt::ControlModifier, Qt::Key_I, ID_IMAGE_INFO},
      {Qt::ControlModifier, Qt::Key_Plus, ID_VIEW_ZOOM_IN},
      {Qt::ControlModifier, Qt::Key_Equal, ID_VIEW_ZOOM_IN},  // "+" without Shift
      {Qt::ControlModifier, Qt::Key_Minus, ID_VIEW_ZOOM_OUT},
      {Qt::ControlModifier, Qt::Key_L, ID_VIEW_SPLIT},
      {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_L, ID_VIEW_SPLIT_HORIZONTAL},
      {Qt::ControlModifier, Qt::Key_M, ID_VIEW_DIFFERENCE},
      {Qt::ControlModifier, Qt::Key_G, ID_VIEW_DIFFERENCE_GAIN},
      {Qt::ControlModifier, Qt::Key_T, ID_VIEW_WHAT_RAN},
  };
  return table;
}

// Only IDR_MAINFRAME has an icon; other ids give an empty string. The ":/" prefix makes Qt look in
// its resource system, not on disk.
std::string IconPath(unsigned id) {
  return id == IDR_MAINFRAME ? ":/resources/kestrova.png" : std::string();
}

std::string BitmapPath(unsigned id) {
  return id == IDB_SPLASH ? ":/resources/splash.bmp" : std::string();
}

// Returns nullopt, not an empty text, for a command without a row, for example ID_INTENSITY_NONE.
std::optional<std::string> CommandString(unsigned id) {
  // Keys must be unique: the map keeps a single row per id and drops a duplicate without a compile
  // error. Text before the newline is the prompt, text after it the tip; a row without a newline,
  // as for the recent files, has a prompt alone.
  static const std::map<unsigned, const char*> strings = {
      {ID_FILE_OPEN, "Open an existing document\nOpen"},
      {ID_FILE_MRU_FILE1 + 0, "Open this document"},
      {ID_FILE_MRU_FILE1 + 1, "Open this document"},
      {ID_FILE_MRU_FILE1 + 2, "Open this document"},
      {ID_FILE_MRU_FILE1 + 3, "Open this document"},
      {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
      {ID_APP_ABOUT, "Show the program's picture and name\nAbout"},
      {ID_OPEN_FOLDER, "Select the directory to view from\nSelect viewing directory"},
      {ID_NEXT_IMAGE, "Show next image in the directory\nShow next image"},
      {ID_PREV_IMAGE, "Show previous image in the directory\nShow previous image"},
      {ID_IMAGE_INFO, "Show image information\nImage info"},
      {ID_OPTIONS, "Show options dialog\nOptions dialog"},
      {ID_FILE_SAVE_AS, "Save the active document with a new name\nSave As"},
      {ID_FILE_PRINT, "Print the active document\nPrint"},
      {ID_FILE_PRINT_PREVIEW, "Display full pages\nPrint Preview"},
      {ID_FILE_PRINT_SETUP, "Choose the paper and its layout for printing\nPrint Setup"},
      {ID_VIEW_ZOOM_IN, "Enlarge the picture one step, up to 3200 %\nZoom in"},
      {ID_VIEW_ZOOM_OUT, "Reduce the picture one step, down to 12.5 %\nZoom out"},
      {ID_VIEW_ORIGINAL, "Show the picture as it was opened, before filtering\nOriginal"},
      {ID_VIEW_SPLIT, "Show the original and the filtered picture on either side of a line\nSplit"},
      {ID_VIEW_SPLIT_HORIZONTAL, "Split the view above and below the line\nSplit horizontally"},
      {ID_VIEW_DIFFERENCE, "Show what the filter took out, amplified about grey\nDifference"},
      {ID_VIEW_DIFFERENCE_GAIN, "Amplify the difference view more, then again from x1\nGain"},
      {ID_VIEW_WHAT_RAN, "Show the filter settings, noise level, time and zoom\nWhat ran"},
  };
  auto it = strings.find(id);
  if (it == strings.end())
    return std::nullopt;
  return std::string(it->second);
}

framework::CFrameResource MainFrameResource() {
  framework::CFrameResource resource;
  resource.nID = IDR_MAINFRAME;
  resource.strTitle = kFrameTitle;
  resource.strIconPath = QString::fromStdString(IconPath(IDR_MAINFRAME));
  resource.menu = MainMenu();
  resource.accelerators = AcceleratorTable();
  // The function itself is handed over, not a text, so a prompt is looked up by id whenever it is
  // called.
  resource.statusPrompt = StatusPrompt;
  resource.strIdleMessage = kIdleMessage;
  return resource;
}

// Walks the popups in order and returns the label of the first item with this id. For
// ID_FILE_SAVE_AS, "Save &As...\tCtrl+S" becomes "Save As...".
std::string MenuItemName(unsigned id) {
  for (const Popup& popup : MainMenu())
    for (const MenuItem& item : popup.items) {
      // The null test matters for id 0, which matches the rows between groups: without it the loop
      // below would read through a null pointer. With it, id 0 falls through to the empty result.
      if (item.id != id || item.text == nullptr)
        continue;
      std::string name;
      // Copies byte by byte up to the tab or the end. Dropping every "&" is right only while no
      // label shows a literal one. In UTF-8 the bytes of a character such as the multiplication
      // sign never equal "&" or a tab, so they pass through whole.
      for (const char* c = item.text; *c != '\0' && *c != '\t'; ++c)
        if (*c != '&')
          name += *c;
      return name;
    }
  return {};
}

std::string StatusPrompt(unsigned id) {
  const auto text = CommandString(id);
  if (!text)
    return {};
  // With no newline, find gives npos and substr returns the whole text: "Open this document" comes
  // back unchanged, while the text of ID_FILE_OPEN is cut to "Open an existing document".
  return text->substr(0, text->find('\n'));
}

}  // namespace resources

// The framework's standard command and window ids, numbered as the platform
// numbers them. Applications number their own commands below these.
#ifndef FRAMEWORK_CORE_STANDARD_IDS_H
#define FRAMEWORK_CORE_STANDARD_IDS_H

namespace framework {

inline constexpr unsigned ID_FILE_NEW = 57600;
inline constexpr unsigned ID_FILE_OPEN = 57601;
inline constexpr unsigned ID_FILE_SAVE = 57603;
inline constexpr unsigned ID_FILE_SAVE_AS = 57604;
inline constexpr unsigned ID_FILE_PRINT_SETUP = 57606;
inline constexpr unsigned ID_FILE_PRINT = 57607;
inline constexpr unsigned ID_FILE_PRINT_DIRECT = 57608;
inline constexpr unsigned ID_FILE_PRINT_PREVIEW = 57609;
// The recent-file list: one command per entry, the first also the menu item
// the entries are shown in place of.
inline constexpr unsigned ID_FILE_MRU_FILE1 = 57616;
inline constexpr unsigned ID_FILE_MRU_LAST = ID_FILE_MRU_FILE1 + 15;
inline constexpr unsigned ID_EDIT_COPY = 57634;
inline constexpr unsigned ID_EDIT_SELECT_ALL = 57642;
inline constexpr unsigned ID_APP_ABOUT = 57664;
inline constexpr unsigned ID_APP_EXIT = 57665;
inline constexpr unsigned ID_NEXT_PANE = 57680;
inline constexpr unsigned ID_PREV_PANE = 57681;

// Windows.
inline constexpr unsigned AFX_IDW_STATUS_BAR = 59393;

}  // namespace framework

#endif  // FRAMEWORK_CORE_STANDARD_IDS_H

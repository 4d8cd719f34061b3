// The settings store: every name kept in it, with its type and default, and
// typed access on QSettings under the application's organisation (the
// registry key it sets) and name.
#ifndef FRAMEWORK_QT_SETTINGS_STORE_H
#define FRAMEWORK_QT_SETTINGS_STORE_H

#include <QByteArray>
#include <optional>
#include <string>

namespace framework {

struct IntSetting {
  const char* section;
  const char* entry;
  int fallback;
};

struct BinarySetting {
  const char* section;
  const char* entry;
};

namespace settings {
// Main frame placement and show state.
inline constexpr BinarySetting kPosition{"Settings", "Position"};
inline constexpr IntSetting kCmdShow{"Settings", "CmdShow", -1};
// The control-bar state ("ControlBars\id"): what the main window's state gives.
inline constexpr BinarySetting kBarState{"ControlBars", "id"};
// The view's options.
inline constexpr IntSetting kResizeWithImage{"Settings", "ResizeWithImage", 0};
inline constexpr IntSetting kCenterToPrevious{"Settings", "CenterToPrevious", 0};
inline constexpr IntSetting kCenterInWindow{"Settings", "CenterInWindow", 0};
inline constexpr IntSetting kScaleToFit{"Settings", "ScaleToFit", 0};
inline constexpr IntSetting kCenterOnPage{"Settings", "CenterOnPage", 0};
// Where users send pictures that made the filter fail (text; the built-in
// address when absent).
inline constexpr const char* kSupportAddressSection = "Settings";
inline constexpr const char* kSupportAddressEntry = "SupportAddress";
// The folder a file dialog last chose a file in (text).
inline constexpr const char* kLastFolderSection = "Settings";
inline constexpr const char* kLastFolderEntry = "LastFolder";
// The quality of JPEG files written (1 to 100; the codec's own 75 when absent).
inline constexpr IntSetting kJpegQuality{"Settings", "JpegQuality", 75};
// The recent-file list: "File1" ... "File<n>" in this section.
inline constexpr const char* kRecentFileSection = "Recent File List";
inline constexpr const char* kRecentFileEntry = "File%d";
}  // namespace settings

class CSettingsStore {
 public:
  // The organisation (registry key) and application name of the store: the
  // application's own, as Qt keeps them.
  static void SetRegistryKey(const std::string& organisation, const std::string& application);
  static bool IsOpen();

  static int GetProfileInt(const IntSetting& setting);
  static void WriteProfileInt(const IntSetting& setting, int value);
  static std::optional<QByteArray> GetProfileBinary(const BinarySetting& setting);
  static void WriteProfileBinary(const BinarySetting& setting, const QByteArray& value);
  // Strings are bytes, file names included: what is written reads back the
  // same whether or not it is UTF-8 (stored as text when it is, as bytes when
  // it is not).
  static std::string GetProfileString(const char* section, const std::string& entry);
  static void WriteProfileString(const char* section, const std::string& entry,
                                 const std::string& value);
  static void RemoveProfileEntry(const char* section, const std::string& entry);
};

}  // namespace framework

#endif  // FRAMEWORK_QT_SETTINGS_STORE_H

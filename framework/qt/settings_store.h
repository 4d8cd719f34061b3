// The settings store: typed access on QSettings under the application's
// organisation (the registry key it sets) and name. Each setting is a
// descriptor of its section, entry and default: the framework declares its
// own below, the application its own beside the rest of its resources.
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

struct StringSetting {
  const char* section;
  const char* entry;
  // What reading gives when the store holds nothing, or an empty text.
  const char* fallback;
};

namespace settings {
// The folder a file dialog last chose a file in.
inline constexpr StringSetting kLastFolder{"Settings", "LastFolder", ""};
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
  static std::string GetProfileString(const StringSetting& setting);
  static void WriteProfileString(const StringSetting& setting, const std::string& value);
  // Strings are bytes, file names included: what is written reads back the
  // same whether or not it is UTF-8 (stored as text when it is, as bytes when
  // it is not). By section and entry, for entries that are numbered (the
  // recent-file list's); "" when absent.
  static std::string GetProfileString(const char* section, const std::string& entry);
  static void WriteProfileString(const char* section, const std::string& entry,
                                 const std::string& value);
  static void RemoveProfileEntry(const char* section, const std::string& entry);
};

}  // namespace framework

#endif  // FRAMEWORK_QT_SETTINGS_STORE_H

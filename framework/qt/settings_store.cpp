/*
 * Reads and writes typed settings through short-lived QSettings objects, one for each access.
 * Until SetRegistryKey has set an organisation name, reads give the fallback or nothing and writes
 * are dropped, so it must run before the first access that counts. Strings given by descriptor
 * pass through the overloads by section and entry, which decide between text and raw bytes.
 */
#include "framework/qt/settings_store.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaType>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace framework {
namespace {

// QSettings takes the slash as its group separator, so each section becomes a group: "Settings"
// and "LastFolder" give "Settings/LastFolder".
QString Key(const char* section, const std::string& entry) {
  return QString::fromUtf8(section) + '/' + QString::fromStdString(entry);
}

}  // namespace

void CSettingsStore::SetRegistryKey(const std::string& organisation,
                                    const std::string& application) {
  QCoreApplication::setOrganizationName(QString::fromStdString(organisation));
  QCoreApplication::setApplicationName(QString::fromStdString(application));
}

bool CSettingsStore::IsOpen() {
  return !QCoreApplication::organizationName().isEmpty();
}

namespace {
// The store of the application's organisation and name.
QSettings Store() {
  // The default constructor takes the organisation and application names set at that moment, so a
  // later SetRegistryKey applies from the next access on.
  return QSettings();
}
}  // namespace

int CSettingsStore::GetProfileInt(const IntSetting& setting) {
  if (!IsOpen())
    return setting.fallback;
  bool ok = false;
  // An absent entry and one that is no number both leave ok false; a stored 0 sets it and is
  // returned as 0, not as the fallback.
  const int value = Store().value(Key(setting.section, setting.entry)).toInt(&ok);
  return ok ? value : setting.fallback;
}

void CSettingsStore::WriteProfileInt(const IntSetting& setting, int value) {
  if (!IsOpen())
    return;
  Store().setValue(Key(setting.section, setting.entry), value);
}

std::optional<QByteArray> CSettingsStore::GetProfileBinary(const BinarySetting& setting) {
  if (!IsOpen())
    return std::nullopt;
  const QVariant value = Store().value(Key(setting.section, setting.entry));
  // Only an absent entry gives nullopt; one stored empty comes back as an empty array.
  if (!value.isValid())
    return std::nullopt;
  return value.toByteArray();
}

void CSettingsStore::WriteProfileBinary(const BinarySetting& setting, const QByteArray& value) {
  if (!IsOpen())
    return;
  Store().setValue(Key(setting.section, setting.entry), value);
}

std::string CSettingsStore::GetProfileString(const char* section, const std::string& entry) {
  if (!IsOpen())
    return {};
  const QVariant value = Store().value(Key(section, entry));
  // The form WriteProfileString uses for bytes that are no UTF-8; toString would replace those
  // bytes.
  if (value.typeId() == QMetaType::QByteArray)
    return value.toByteArray().toStdString();
  return value.toString().toStdString();
}

std::string CSettingsStore::GetProfileString(const StringSetting& setting) {
  std::string value = GetProfileString(setting.section, setting.entry);
  return value.empty() ? std::string(setting.fallback) : value;
}

void CSettingsStore::WriteProfileString(const StringSetting& setting, const std::string& value) {
  WriteProfileString(setting.section, setting.entry, value);
}

void CSettingsStore::WriteProfileString(const char* section, const std::string& entry,
                                        const std::string& value) {
  if (!IsOpen())
    return;
  // Text stays text, as earlier runs wrote it and as a user reads the store;
  // a file name that is no UTF-8 would lose its bytes as text, so it is kept
  // as the bytes it is.
  const QString text = QString::fromStdString(value);
  // The round trip is the test for UTF-8: a lone byte FF becomes the replacement character and
  // comes back as EF BF BD, which differs, so the original bytes are stored instead.
  if (text.toStdString() == value)
    Store().setValue(Key(section, entry), text);
  else
    Store().setValue(Key(section, entry), QByteArray::fromStdString(value));
}

void CSettingsStore::RemoveProfileEntry(const char* section, const std::string& entry) {
  if (!IsOpen())
    return;
  // Removing a key that is not there does nothing, so callers need not check first.
  Store().remove(Key(section, entry));
}

}  // namespace framework

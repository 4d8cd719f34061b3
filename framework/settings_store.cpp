/*
 * Reads and writes persistent settings through QSettings, under keys made of a section and an
 * entry. Until SetRegistryKey has given a non-empty organisation name, reads return their fallback
 * or an empty value and writes are dropped. The names live in QCoreApplication, and a short-lived
 * QSettings is made for each access.
 */
#include "framework/settings_store.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace framework {
namespace {

QString Key(const char* section, const std::string& entry) {
  // QSettings treats the part before the slash as a group.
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
  // QSettings cannot be copied; returning a temporary constructs it directly in the caller's
  // expression.
  return QSettings();
}
}  // namespace

int CSettingsStore::GetProfileInt(const IntSetting& setting) {
  if (!IsOpen())
    return setting.fallback;
  bool ok = false;
  // An absent entry or text that is not a number leaves ok false, so a stored 0 is told apart from
  // both.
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
  // Only an absent entry is invalid; a stored empty array is still returned as a value.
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
  return Store().value(Key(section, entry)).toString().toStdString();
}

void CSettingsStore::WriteProfileString(const char* section, const std::string& entry,
                                        const std::string& value) {
  if (!IsOpen())
    return;
  // The temporary store is destroyed at the end of the statement, which writes the change out.
  Store().setValue(Key(section, entry), QString::fromStdString(value));
}

void CSettingsStore::RemoveProfileEntry(const char* section, const std::string& entry) {
  if (!IsOpen())
    return;
  Store().remove(Key(section, entry));
}

}  // namespace framework

/*
 * Stores text settings through QSettings, either in the current user's native store or in an INI
 * file at a given path. Every key is placed under one group by prefixing its path. Each write is
 * synced to storage at once and its status checked, so a failed write throws an Error right away.
 */
#include "app/gui/qt_settings_store.h"

#include <QSettings>
#include <QString>

#include "util/error.h"

namespace talvorin::gui {
namespace {

constexpr char kOrganisation[] = "Zandrel";
constexpr char kApplication[] = "Talvorin";
constexpr char kGroup[] = "Talvorin";

// Prefixes the key with the group and a slash, so the key "Voice" is stored as group/Voice;
// QSettings reads the slash as a group separator.
QString KeyPath(const std::string& key) {
  return QString::fromLatin1(kGroup) + '/' + QString::fromStdString(key);
}

}  // namespace

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            kOrganisation, kApplication)) {}

QtSettingsStore::QtSettingsStore(const std::string& file_path)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file_path),
                                            QSettings::IniFormat)) {}

QtSettingsStore::~QtSettingsStore() = default;

std::string QtSettingsStore::ReadSetting(const std::string& key,
                                         const std::string& default_text) {
  const QVariant value = settings_->value(KeyPath(key));
  // A key that was never written gives an invalid QVariant, and the caller's default text comes
  // back.
  if (!value.isValid()) return default_text;
  return value.toString().toStdString();
}

void QtSettingsStore::WriteSetting(const std::string& key, const std::string& value) {
  settings_->setValue(KeyPath(key), QString::fromStdString(value));
  settings_->sync();
  // sync() is what sets the status, so the check is only meaningful after it. AccessError gives
  // the "cannot be written" reason, and any other error gives the "malformed" reason.
  if (settings_->status() != QSettings::NoError) {
    const char* reason = settings_->status() == QSettings::AccessError
                             ? "the settings file cannot be written"
                             : "the settings file is malformed";
    throw Error("Storing the setting '" + key + "' in",
                                settings_->fileName().toStdString(), reason);
  }
}

}  // namespace talvorin::gui

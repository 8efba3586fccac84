// The settings store kept by QSettings: organisation "Zandrel", application
// "Talvorin", every key in the group "Talvorin", every value a text.
#pragma once

#include <memory>
#include <string>

#include "core/settings_store.h"

class QSettings;

namespace talvorin::gui {

class QtSettingsStore : public SettingsStore {
 public:
  // The current user's store.
  QtSettingsStore();
  // A store kept in the INI file at `file_path` (tests use a private one).
  explicit QtSettingsStore(const std::string& file_path);
  ~QtSettingsStore() override;

  std::string ReadSetting(const std::string& key, const std::string& default_text) override;
  // Written through to the file at once; throws talvorin::Error when the
  // file cannot be written.
  void WriteSetting(const std::string& key, const std::string& value) override;

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace talvorin::gui

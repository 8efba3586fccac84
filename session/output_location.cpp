#include "session/output_location.h"

#include "core/error_report.h"
#include "util/files.h"

namespace talvorin {

void StoreSaveOptions(SettingsStore& store, bool option1_selected, bool option2_selected) {
  store.WriteSetting(setting_key::kOption1, SettingText(option1_selected));
  store.WriteSetting(setting_key::kOption2, SettingText(option2_selected));
}

void BrowseOutputFolder(UserInterface& ui, SettingsStore& store, FolderBrowser& browser,
                        RememberedFolders& folders,
                        const std::function<void(const std::string&)>& set_folder_text) {
  Procedure proc(ui, "Tessaly2021/08/31.Form1.PushButton7_Click");
  std::string chosen;
  proc.Step(100, [&] {
    folders.last_folder = store.ReadSetting(setting_key::kLastFolder, "");
    chosen = browser.BrowseForFolder(kBrowseFolderTitle, folders.last_folder);
  });
  if (proc.Test(102, [&] { return chosen.empty(); })) return;
  bool ends_in_separator = false;
  proc.Step(104, [&] {
    folders.last_folder_dot = chosen;
    store.WriteSetting(setting_key::kLastFolderDot, chosen);
    ends_in_separator = chosen.back() == kSeparator;
  });
  if (!ends_in_separator) {
    proc.Step(106, [&] { set_folder_text(chosen + kSeparator); });
  } else {
    proc.Step(108, [&] { set_folder_text(chosen); });
  }
}

}  // namespace talvorin

/*
 * Stores the two save-option buttons' states and runs the folder box's browse button as a numbered
 * Procedure with three steps: ask for a folder, store it, and show it in the folder box. Later
 * steps work on the values that earlier steps left behind.
 */
#include "session/output_location.h"

#include "core/error_report.h"
#include "core/step_table.h"
#include "util/files.h"

namespace talvorin {

void StoreSaveOptions(SettingsStore& store, bool save_to_folder, bool save_beside_source) {
  store.WriteSetting(setting_key::kSaveToFolder, SettingText(save_to_folder));
  store.WriteSetting(setting_key::kSaveBesideSource, SettingText(save_beside_source));
}

namespace browse_step {
constexpr char kLocation[] = "Tessaly2021/08/31.Form1.PushButton7_Click";
enum : int {
  kAskFolder = 100,
  kStoreFolder = 104,
  kShowWithSeparator = 106,
  kShowAsChosen = 108,
};
// Compile-time check that no two steps share a number, so the number a failure reports names
// exactly one step.
static_assert(DistinctSteps(kAskFolder, kStoreFolder, kShowWithSeparator, kShowAsChosen));
}  // namespace browse_step

void BrowseOutputFolder(Notices& notices, SettingsStore& store, FolderBrowser& browser,
                        RememberedFolders& folders,
                        const std::function<void(const std::string&)>& set_folder_text) {
  using namespace browse_step;
  Procedure proc(notices, kLocation);
  std::string chosen;
  proc.Step(kAskFolder, [&] {
    folders.last_folder = store.ReadSetting(setting_key::kLastFolder, "");
    chosen = browser.BrowseForFolder(kBrowseFolderTitle, folders.last_folder);
  });
  // An empty choice, such as a cancelled dialog, ends the click here; the store step below also
  // relies on `chosen` being non-empty when it calls back().
  if (chosen.empty()) return;
  // Set in memory before the store step, so it holds even when storing the setting fails.
  folders.last_folder_dot = chosen;
  // A folder that could not be stored is shown with a separator added.
  bool ends_in_separator = false;
  proc.Step(kStoreFolder, [&] {
    store.WriteSetting(setting_key::kLastFolderDot, chosen);
    ends_in_separator = chosen.back() == kSeparator;
  });
  if (!ends_in_separator) {
    proc.Step(kShowWithSeparator, [&] { set_folder_text(chosen + kSeparator); });
  } else {
    proc.Step(kShowAsChosen, [&] { set_folder_text(chosen); });
  }
}

}  // namespace talvorin

#include "filelist/add_folder.h"

#include <string>

#include "core/error_report.h"
#include "filelist/folder_scan.h"

namespace talvorin {

void AddAllFilesInFolder(UserInterface& ui, SettingsStore& settings, FolderBrowser& browser,
                         RememberedFolders& folders) {
  Procedure proc(ui, std::string(kAddFolderLocation));
  std::string answer;
  proc.Step(100, [&] {
    answer = ui.InputBox(kExtensionPrompt, ui.ApplicationTitle(),
                         settings.ReadSetting(setting_key::kExtension, kDefaultExtension));
    if (!answer.empty()) settings.WriteSetting(setting_key::kExtension, answer);
  });
  if (proc.Test(102, [&] { return answer.empty(); })) return;
  proc.Step(104, [&] { settings.WriteSetting(setting_key::kExtension, answer); });
  std::string chosen;
  proc.Step(106, [&] {
    const std::string start = settings.ReadSetting(setting_key::kLastFolder, "");
    chosen = browser.BrowseForFolder(kBrowseFolderTitle, start);
  });
  if (proc.Test(108, [&] { return chosen.empty(); })) return;
  proc.Step(333, [&] { folders.last_folder = chosen; });
  proc.Step(334, [&] { settings.WriteSetting(setting_key::kLastFolder, chosen); });
  proc.Step(110, [&] { ui.SetMousePointer(kPointerHourglass); });
  ScanFolderTree(proc, chosen, "*." + answer);
  proc.Step(132, [&] { ui.SetMousePointer(kPointerDefault); });
}

}  // namespace talvorin

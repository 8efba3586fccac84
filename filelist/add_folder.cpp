/*
 * Adds a folder tree's files to the list. The button asks for an extension, using the stored one
 * as the default, and then for a folder, starting at the last one chosen. Each answer is stored,
 * and then every file matching "*." plus the extension is scanned for, with links outside the
 * folder skipped. Each step runs through the Procedure under its own number, so a failure report
 * names that step. An empty extension or an unchosen folder ends the button before anything is
 * scanned.
 */
#include "filelist/add_folder.h"

#include <string>

#include "core/error_report.h"
#include "core/step_table.h"
#include "filelist/folder_scan.h"

namespace talvorin {

// The button's steps (the location is kAddFolderLocation); the folder scan
// runs as its scan_step steps in between.
namespace add_folder_step {
enum : int {
  kAskExtension = 100,
  kStoreExtension = 104,
  kAskFolder = 106,
  kStoreFolder = 334,
};
// The scan's step numbers are included because ScanFolderTree runs them on this same Procedure.
static_assert(DistinctSteps(kAskExtension, kStoreExtension, kAskFolder, kStoreFolder,
                            scan_step::kCollectFolders, scan_step::kAddFile));
}  // namespace add_folder_step

void AddAllFilesInFolder(FileList& list, Notices& notices, TextPrompt& prompt,
                         SettingsStore& settings, FolderBrowser& browser,
                         RememberedFolders& folders, const FolderScanHooks& hooks) {
  using namespace add_folder_step;
  Procedure proc(notices, std::string(kAddFolderLocation));
  std::string answer;
  proc.Step(kAskExtension, [&] {
    answer = prompt.AskText(kExtensionPrompt,
                            settings.ReadSetting(setting_key::kExtension, kDefaultExtension));
    if (!answer.empty()) settings.WriteSetting(setting_key::kExtension, answer);
  });
  // An empty answer leaves the stored extension as it was and ends the button.
  if (answer.empty()) return;
  proc.Step(kStoreExtension, [&] { settings.WriteSetting(setting_key::kExtension, answer); });
  std::string chosen;
  proc.Step(kAskFolder, [&] {
    const std::string start = settings.ReadSetting(setting_key::kLastFolder, "");
    chosen = browser.BrowseForFolder(kBrowseFolderTitle, start);
  });
  if (chosen.empty()) return;
  // The remembered folder is updated in memory before the setting is written.
  folders.last_folder = chosen;
  proc.Step(kStoreFolder, [&] { settings.WriteSetting(setting_key::kLastFolder, chosen); });
  // Each hook is called only when it is set; if the scan throws, finished is not called.
  if (hooks.starting) hooks.starting();
  // An answer of "pptx" becomes the pattern "*.pptx".
  ScanFolderTree(list, notices, proc, chosen, "*." + answer, LinksOutside::kSkip,
                 hooks.each_folder);
  if (hooks.finished) hooks.finished();
}

}  // namespace talvorin

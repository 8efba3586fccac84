// The "Add All PowerPoint Files In Folder" button: asks for an extension and
// a folder and adds the matching files of the whole folder tree.
#pragma once

#include <string_view>

#include "core/file_list_model.h"
#include "core/folder_browser.h"
#include "core/prompts.h"
#include "core/run_events.h"
#include "core/settings_store.h"

namespace talvorin {

inline constexpr std::string_view kAddFolderLocation = "Tessaly2021/08/31.Form1.PushButton4_Click";

inline constexpr char kExtensionPrompt[] =
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)";
inline constexpr char kDefaultExtension[] = "ppt*";

// The button's procedure: asks `prompt` for the extension, offering the
// stored one, and `browser` for the folder. An empty answer or a cancelled
// prompt or folder dialog leaves without storing anything more. The answer
// is kept under "Extension", the chosen folder under "LastFolder" and in
// `folders`; then the tree is scanned into `list` with the pattern "*." +
// answer (ScanFolderTree), `hooks.starting` called before the scan and
// `hooks.finished` after it, `hooks.each_folder` as each folder's turn
// comes. Failures go to `notices`, reported under kAddFolderLocation, and
// the procedure goes on.
void AddAllFilesInFolder(FileList& list, Notices& notices, TextPrompt& prompt,
                         SettingsStore& settings, FolderBrowser& browser,
                         RememberedFolders& folders, const FolderScanHooks& hooks = {});

}  // namespace talvorin

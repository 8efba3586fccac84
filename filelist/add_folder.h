// The "Add All PowerPoint Files In Folder" button: asks for an extension and
// a folder and adds the matching files of the whole folder tree.
#pragma once

#include <string_view>

#include "core/folder_browser.h"
#include "core/settings_store.h"
#include "core/ui_port.h"

namespace talvorin {

inline constexpr std::string_view kAddFolderLocation = "Tessaly2021/08/31.Form1.PushButton4_Click";

inline constexpr char kExtensionPrompt[] =
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc "
    "files, etc.)";
inline constexpr char kDefaultExtension[] = "ppt*";

// The button's procedure. An empty answer or a cancelled prompt or folder
// dialog leaves without storing anything more. The answer is kept under
// "Extension", the chosen folder under "LastFolder" and in `folders`; while
// the tree is scanned with the pattern "*." + answer the window shows the
// hourglass, and the default pointer afterwards. Failures are reported
// under kAddFolderLocation and the procedure goes on.
void AddAllFilesInFolder(UserInterface& ui, SettingsStore& settings, FolderBrowser& browser,
                         RememberedFolders& folders);

}  // namespace talvorin

// The save option: where finished MP3 files go, and how the choice is kept.
#pragma once

#include <functional>
#include <string>

#include "core/folder_browser.h"
#include "core/run_events.h"
#include "core/settings_store.h"

namespace talvorin {

// Stores both option buttons' states; run by the click of either button.
void StoreSaveOptions(SettingsStore& store, bool save_to_folder, bool save_beside_source);

// The "..." button of the folder box: asks for a folder, starting where the
// folder scan last was, stores it under "LastFolderDot" and hands the new
// folder box text to `set_folder_text`. Cancelling changes and stores
// nothing. Failures go to `notices` with their step number.
void BrowseOutputFolder(Notices& notices, SettingsStore& store, FolderBrowser& browser,
                        RememberedFolders& folders,
                        const std::function<void(const std::string&)>& set_folder_text);

}  // namespace talvorin

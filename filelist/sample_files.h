// The example presentations installed in the "Samples" folder beside the
// program: recorded once at the first start, loaded into the list by the
// "Load Sample/Example Files" button.
#pragma once

#include <string>
#include <string_view>

#include "core/file_dialog.h"
#include "core/file_list_model.h"
#include "core/prompts.h"
#include "core/run_events.h"
#include "core/settings_store.h"

namespace talvorin {

inline constexpr std::string_view kSampleFilesLocation =
    "Tessaly2021/08/31.Form1.PushButton5_Click";
inline constexpr char kSamplesFolderName[] = "Samples";
inline constexpr char kScrambleKey[] = "marigold";
inline constexpr char kOpenSamplesQuestion[] =
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?";

// Each character of `text` (a byte, code 1..255) plus the key's character
// at the same position, the key used cyclically; a sum above 255 wraps by
// 255. The result has the same length.
std::string ScrambleText(std::string_view text, std::string_view key);
// The reverse walk: code minus key code, below 1 wrapping by 255. Every code
// 1..255 comes back unchanged; code 0 would come back as 255.
std::string UnscrambleText(std::string_view text, std::string_view key);

// The settings store holds text: each scrambled byte is kept as the
// character with that code (U+0001..U+00FF) in UTF-8, and read back so.
std::string SnapshotStoredForm(std::string_view scrambled);
std::string SnapshotScrambledForm(std::string_view stored);

// Records the files of program_folder + "/Samples" (in listing order, full
// paths joined by "|") scrambled under "Snapshot". An empty or missing
// folder stores the empty text.
void RecordSampleFiles(SettingsStore& settings, const std::string& program_folder);

// Appends to `list` every recorded sample file that still exists and is
// not listed yet, then always asks `question` kOpenSamplesQuestion; on Yes
// the folder opens. Failures propagate to the caller.
void AddSampleFiles(FileList& list, YesNoQuestion& question, SettingsStore& settings,
                    const std::string& program_folder, FolderOpener& opener);

// The button: AddSampleFiles with its failures going to `notices`, reported
// under kSampleFilesLocation.
void LoadSampleFiles(FileList& list, Notices& notices, YesNoQuestion& question,
                     SettingsStore& settings, const std::string& program_folder,
                     FolderOpener& opener);

}  // namespace talvorin

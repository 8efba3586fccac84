// The checks the main window runs while loading, and the skin-file test.
#pragma once

#include <string>

#include "core/run_events.h"
#include "core/run_state.h"

namespace talvorin {

inline constexpr char kReaderMissingMessage[] =
    "PowerPoint is not installed on this computer. You need to have it installed to use this "
    "software without error.";

// The bytes of a one-slide presentation holding `kCheckSentence`, built in
// memory. Throws talvorin::Error when it cannot be built.
inline constexpr char kCheckSentence[] = "Talvorin reads presentations";
std::string BuildCheckPresentation();

// Reads the built-in presentation with the presentation reader. When that
// fails or yields other text, tells `notices` the message above and returns
// false: the program is to end.
bool CheckPowerPointInstalled(Notices& notices);

// Writes "Zandrel Temp Folder Test file" to TempTest.txt in the work folder
// of `context`, reads it back and removes it. Returns whether the texts
// match; when they do not, tells `notices` that the folder cannot be used.
bool CheckTempFolder(Notices& notices, RunContext& context);

// The skin file beside the program: "<program folder>/x/o.cjs".
std::string SkinFilePath(const std::string& program_folder);
bool SkinFileInstalled(const std::string& program_folder);

}  // namespace talvorin

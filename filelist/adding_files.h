// The "Add PowerPoint Files" button: picks files through the file-open
// dialog and appends one entry per picked file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_dialog.h"
#include "core/file_list_model.h"
#include "core/run_events.h"

namespace talvorin {

inline constexpr std::string_view kAddFilesLocation = "Tessaly2021/08/31.Form1.PushButton3_Click";

// The dialog's settings for this use.
inline constexpr std::int32_t kAddFilesFlags = 2621953;
inline constexpr char kAddFilesTitle[] = "Add File(s) - Use Ctrl & Shift to select multiple files";
inline constexpr char kAddFilesFilter[] =
    "PowerPoint Files (*.ppt*)|*.ppt*|All Files (*.*)|*.*";
// Shown when the picked names do not fit into the buffer.
inline constexpr char kTooManyFilesMessage[] =
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.";

// The button's procedure: appends to `list`. Nothing is filtered or tested
// for duplicates; picked names that do not fit into the buffer give
// kTooManyFilesMessage (a notice of information) and no entries. Other
// failures are reported under kAddFilesLocation. Both go to `notices`.
void AddFiles(FileList& list, Notices& notices, FileOpenDialog& dialog);

}  // namespace talvorin

// Files and folders dropped on the file list.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/file_list_model.h"
#include "core/run_events.h"

namespace talvorin {

// Pattern for the files of a dropped folder: every name.
inline constexpr char kDroppedFolderPattern[] = "*.*";

// True when `path` is an existing folder (links followed) whose attributes
// carry the directory bit. Never fails.
bool IsDroppedFolder(const std::string& path);

// Appends the dropped paths to `list` in the order delivered: a folder is
// scanned with its whole tree (ScanFolderTree with "*.*", a folder list of
// its own, without a report of its own; `notices` and `each_folder` as
// there); a file is appended exactly as delivered, without any test of its
// name or of the list. A path that no longer exists is skipped. Does not
// make the program busy.
void DropFiles(FileList& list, Notices& notices, const std::vector<std::string>& paths,
               const std::function<void()>& each_folder = {});

}  // namespace talvorin

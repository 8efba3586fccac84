// Files and folders dropped on the file list.
#pragma once

#include <string>
#include <vector>

#include "core/ui_port.h"

namespace talvorin {

// Pattern for the files of a dropped folder: every name.
inline constexpr char kDroppedFolderPattern[] = "*.*";

// True when `path` is an existing folder (links followed) whose attributes
// carry the directory bit. Never fails.
bool IsDroppedFolder(const std::string& path);

// Appends the dropped paths in the order delivered: a folder is scanned
// with its whole tree (ScanFolderTree with "*.*", a folder list of its own);
// a file is appended exactly as delivered, without any test of its name or
// of the list. A path that no longer exists is skipped. Shows nothing and
// does not make the window busy.
void DropFiles(UserInterface& ui, const std::vector<std::string>& paths);

}  // namespace talvorin

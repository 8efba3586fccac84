// The private work folder that holds the conversion run's work files.
#pragma once

#include <string>

namespace talvorin {

// "<base>/talvorin-<uid>", where base is $TEMP, else $TMPDIR, else /tmp,
// made absolute against the current folder, resolved afresh on every call.
// The folder is created with mode 0700 when missing; a symbolic link, a
// non-folder, a folder owned by another user or one open to other users is
// refused with talvorin::Error, and so is a base that other users may write
// to without the sticky bit.
std::string WorkFolder();

// The path WorkFolder() uses, without creating or checking anything.
// Throws talvorin::Error only when the current folder cannot be found.
std::string WorkFolderPath();

// Applies the same checks to `path` (creating it when missing).
void EnsurePrivateFolder(const std::string& path);

}  // namespace talvorin

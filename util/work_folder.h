// The private work folder that holds the conversion run's work files.
#pragma once

#include <string>

#include "util/files.h"

namespace talvorin {

// "<base>/talvorin-<uid>", where base is $TEMP, else $TMPDIR, else /tmp,
// made absolute against the current folder (so that one starting with '-'
// can never reach a program as an option), resolved afresh on every call.
// The folder is created with mode 0700 when missing; a symbolic link, a
// non-folder, a folder owned by another user or one open to other users is
// refused with talvorin::Error, and so is a base that another user could
// swap the folder out of: one that others (group or world) may write to
// without the sticky bit, or one that belongs to another user but root.
// Another user's entry at that name (made first, to keep the user from
// working) is passed by: the user's own folder "<that name>.XXXXXX" beside
// it is used instead (the first such private folder there, else a new one
// with a random name), and `*notice` says so.
std::string WorkFolder(std::string* notice = nullptr);

// A descriptor of the checked work folder at `path` (O_DIRECTORY, not
// following a link), checked again through the descriptor itself, so that
// work files opened relative to it are in the folder that was checked.
// Throws talvorin::Error.
Fd OpenWorkFolder(const std::string& path);

// The path WorkFolder() uses, without creating or checking anything.
// Throws talvorin::Error only when the current folder cannot be found.
std::string WorkFolderPath();

// Applies the same checks to `path` (creating it when missing).
void EnsurePrivateFolder(const std::string& path);

}  // namespace talvorin

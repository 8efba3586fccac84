// The file-open dialog and the file manager as the procedures see them:
// what the dialog is asked for, the form of its result, and the folder
// opener.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace talvorin {

// Size of the dialog's file-name buffer, in characters.
inline constexpr std::size_t kFileNameBufferChars = 30000;

// What the file-open dialog is shown with.
struct FileOpenRequest {
  std::string file_name;
  std::int32_t flags = 0;
  std::string title;
  // Pairs of description and pattern, all separated by '|'.
  std::string filter;
};

// The picked names do not fit into the dialog's file-name buffer.
class FileNameBufferTooSmall : public Error {
 public:
  static constexpr int kNumber = 20476;
  FileNameBufferTooSmall();
};

// The file-open dialog. ShowOpen returns the list entries of the picked
// files (FileDialogResult), none on cancel, and throws
// FileNameBufferTooSmall when their names do not fit into the buffer.
class FileOpenDialog {
 public:
  virtual ~FileOpenDialog() = default;
  virtual std::vector<std::string> ShowOpen(const FileOpenRequest& request) = 0;
};

// The list entries of full paths picked in one folder: a single path as it
// is; several as the folder of the first (no closing separator, except the
// root "/" itself) joined with each name, through NormalizeSeparators.
// Throws FileNameBufferTooSmall when the dialog's classic result (the folder
// and the names separated by code-0 characters, with one closing code for a
// single path and two for several) exceeds kFileNameBufferChars characters.
std::vector<std::string> FileDialogResult(const std::vector<std::string>& picked_paths);

// The filter's choices as name filters of the form "Description (pattern)";
// the every-name pattern "*.*" becomes "*", so that names without a dot are
// offered too.
std::vector<std::string> NameFiltersOf(std::string_view filter);

// Opens a folder in the desktop's file manager.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  virtual void OpenFolder(const std::string& folder) = 0;
};

}  // namespace talvorin

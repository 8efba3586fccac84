// The "Add PowerPoint Files" button: picks files through the file-open
// dialog and appends one entry per picked file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ui_port.h"
#include "util/error.h"

namespace talvorin {

inline constexpr std::string_view kAddFilesLocation = "Tessaly2021/08/31.Form1.PushButton3_Click";

// The dialog's settings for this use.
inline constexpr std::int32_t kAddFilesFlags = 2621953;
inline constexpr char kAddFilesTitle[] = "Add File(s) - Use Ctrl & Shift to select multiple files";
inline constexpr char kAddFilesFilter[] =
    "PowerPoint Files (*.ppt*)|*.ppt*|All Files (*.*)|*.*";
// Size of the dialog's file-name buffer, in characters.
inline constexpr std::size_t kFileNameBufferChars = 30000;

// Shown when the picked names do not fit into the buffer.
inline constexpr char kTooManyFilesMessage[] =
    "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" button.";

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

// The button's procedure. Nothing is filtered or tested for duplicates;
// picked names that do not fit into the buffer give kTooManyFilesMessage and
// no entries. Other failures are reported under kAddFilesLocation.
void AddFiles(UserInterface& ui, FileOpenDialog& dialog);

}  // namespace talvorin

#include "filelist/adding_files.h"

#include <algorithm>

#include "core/error_report.h"
#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

FileNameBufferTooSmall::FileNameBufferTooSmall()
    : Error("Showing the file dialog: the names of the picked files do not fit into its "
            "buffer of " +
            std::to_string(kFileNameBufferChars) + " characters (error " +
            std::to_string(kNumber) + ")") {}

std::string FileDialogResult(const std::vector<std::string>& picked_paths) {
  std::string result;
  std::size_t closing = 1;
  if (picked_paths.size() == 1) {
    result = picked_paths.front();
  } else if (picked_paths.size() > 1) {
    std::string folder = FolderOf(picked_paths.front());
    if (folder.size() > 1 && folder.back() == kSeparator) folder.pop_back();
    result = folder;
    for (const std::string& path : picked_paths) {
      result += '\0';
      result += FileNameOf(path);
    }
    closing = 2;
  }
  if (!result.empty() && Utf8CharCount(result) + closing > kFileNameBufferChars) {
    throw FileNameBufferTooSmall();
  }
  return result;
}

std::vector<std::string> NameFiltersOf(std::string_view filter) {
  const std::vector<std::string> parts = Split(filter, '|');
  std::vector<std::string> filters;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string description = parts[i];
    const std::string pattern = parts[i + 1] == "*.*" ? "*" : parts[i + 1];
    const std::string shown = "(" + parts[i + 1] + ")";
    if (description.ends_with(shown)) {
      description.resize(description.size() - shown.size());
      while (!description.empty() && description.back() == ' ') description.pop_back();
    }
    filters.push_back(description + " (" + pattern + ")");
  }
  return filters;
}

namespace add_files_step {
enum : int {
  kShowDialog = 108,
  kAppendSingle = 118,
  kAppendSelected = 132,
};
}  // namespace add_files_step

void AddFiles(UserInterface& ui, FileOpenDialog& dialog) {
  using namespace add_files_step;
  Procedure proc(ui, std::string(kAddFilesLocation));
  FileOpenRequest request;
  request.flags = kAddFilesFlags;
  request.title = kAddFilesTitle;
  request.filter = kAddFilesFilter;
  std::string result;
  bool too_many = false;
  proc.Step(kShowDialog, [&] {
    try {
      result = dialog.ShowOpen(request);
    } catch (const FileNameBufferTooSmall&) {
      too_many = true;
    }
  });
  if (too_many) {
    ui.MessageBox(kTooManyFilesMessage, Buttons::kOk, Icon::kNone);
    return;
  }
  if (result.empty()) return;
  // One file: its path. Several: the folder, then each name.
  const std::vector<std::string> parts = Split(result, '\0');
  if (parts.size() == 1) {
    proc.Step(kAppendSingle, [&] { ui.Files().Append(parts[0]); });
    return;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string path = NormalizeBackslashes(parts[0] + kSeparator + parts[i]);
    proc.Step(kAppendSelected, [&] { ui.Files().Append(path); });
  }
}

}  // namespace talvorin

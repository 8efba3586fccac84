/*
 * Turns the paths a file-open dialog picked into list entries, checking they fit its classic
 * fixed-size name buffer, and turns a '|'-separated filter into name filters.
 */
#include "core/file_dialog.h"

#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

// Keeps empty pieces and yields at least one: "a||b" gives a, empty, b, and empty text gives one
// empty piece.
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

std::vector<std::string> FileDialogResult(const std::vector<std::string>& picked_paths) {
  if (picked_paths.empty()) return {};
  if (picked_paths.size() == 1) {
    if (Utf8CharCount(picked_paths.front()) + 1 > kFileNameBufferChars) {
      throw FileNameBufferTooSmall();
    }
    return picked_paths;
  }
  std::string folder = FolderOf(picked_paths.front());
  // Drops a closing separator so each name is joined with exactly one, but keeps a root that is
  // the separator alone.
  if (folder.size() > 1 && folder.back() == kSeparator) folder.pop_back();
  // Counts the classic result: the folder with its code 0, each name with its own, plus one final
  // code; folder "/a" with names "x" and "yz" gives 4 + 2 + 3 = 9.
  std::size_t chars = Utf8CharCount(folder) + 2;
  std::vector<std::string> entries;
  for (const std::string& path : picked_paths) {
    const std::string name = FileNameOf(path);
    chars += 1 + Utf8CharCount(name);
    entries.push_back(NormalizeSeparators(folder + kSeparator + name));
  }
  if (chars > kFileNameBufferChars) throw FileNameBufferTooSmall();
  return entries;
}

std::vector<std::string> NameFiltersOf(std::string_view filter) {
  const std::vector<std::string> parts = Split(filter, '|');
  std::vector<std::string> filters;
  // Takes description and pattern in pairs; a last piece without a pattern is dropped.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::string description = parts[i];
    const std::string pattern = parts[i + 1] == "*.*" ? "*" : parts[i + 1];
    const std::string shown = "(" + parts[i + 1] + ")";
    // A description already showing its raw pattern, as in "Text (*.txt)", loses that suffix and
    // trailing spaces so the pattern is not shown twice.
    if (description.ends_with(shown)) {
      description.resize(description.size() - shown.size());
      while (!description.empty() && description.back() == ' ') description.pop_back();
    }
    filters.push_back(description + " (" + pattern + ")");
  }
  return filters;
}

}  // namespace talvorin

/*
 * Brings a folder path to the dialog's form: trailing separators are dropped while more than one
 * character remains, so "a/b//" becomes "a/b" and "/" stays "/".
 */
#include "core/folder_browser.h"

#include "util/files.h"

namespace talvorin {

std::string BrowsedFolderForm(std::string path) {
  while (path.size() > 1 && path.back() == kSeparator) path.pop_back();
  return path;
}

}  // namespace talvorin

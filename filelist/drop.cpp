#include "filelist/drop.h"

#include "core/folder_browser.h"
#include "filelist/folder_scan.h"
#include "util/files.h"

namespace talvorin {

bool IsDroppedFolder(const std::string& path) {
  try {
    return IsFolder(path) && (FileAttributesOf(path) & kAttrDirectory) != 0;
  } catch (...) {
    return false;
  }
}

void DropFiles(UserInterface& ui, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (IsDroppedFolder(path)) {
      ScanFolderTree(ui, BrowsedFolderForm(path), kDroppedFolderPattern);
    } else if (FileExists(path)) {
      ui.Files().Append(path);
    }
  }
}

}  // namespace talvorin

/*
 * Sorts each dropped path into folder or file, sending folders to the tree scan and files straight
 * to the list.
 */
#include "filelist/drop.h"

#include "core/folder_browser.h"
#include "filelist/folder_scan.h"
#include "util/files.h"

namespace talvorin {

bool IsDroppedFolder(const std::string& path) {
  // An exception from either test counts as not a folder, so the path falls through to the file
  // check.
  try {
    return IsFolder(path) && (FileAttributesOf(path) & kAttrDirectory) != 0;
  } catch (...) {
    return false;
  }
}

void DropFiles(FileList& list, Notices& notices, const std::vector<std::string>& paths,
               const std::function<void()>& each_folder) {
  for (const std::string& path : paths) {
    if (IsDroppedFolder(path)) {
      ScanFolderTree(list, notices, BrowsedFolderForm(path), kDroppedFolderPattern,
                     LinksOutside::kSkip, each_folder);
    } else if (FileExists(path)) {
      list.Append(path);
    }
  }
}

}  // namespace talvorin

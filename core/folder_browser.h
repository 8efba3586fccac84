// The folder-choosing dialog, behind an interface so that the procedures
// that use it run without a window system.
#pragma once

#include <string>

namespace talvorin {

class FolderBrowser {
 public:
  virtual ~FolderBrowser() = default;
  // Shows the dialog over the main window, opened at `start_folder` when that
  // folder exists. Returns the chosen folder without a closing separator
  // (except the root "/" itself), or empty text when the user cancels.
  virtual std::string BrowseForFolder(const std::string& title, const std::string& start_folder) = 0;
};

inline constexpr char kBrowseFolderTitle[] = "Please select folder:";

// Folders the browse procedures remember while the program runs.
struct RememberedFolders {
  std::string last_folder;      // last value read from "LastFolder"
  std::string last_folder_dot;  // last folder chosen by the output-folder browse
};

// Brings a folder path to the form BrowseForFolder returns: no closing
// separators, except for the root itself.
std::string BrowsedFolderForm(std::string path);

}  // namespace talvorin

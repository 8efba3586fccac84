// What one run resolves once for all its steps.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "util/files.h"

namespace talvorin {

// The work folder of one run (or of one command), resolved (environment
// read, created, checked) at its first use and kept for the rest of the run;
// the subsystems take it from here and never resolve it themselves. When it
// cannot be used, every use throws the same talvorin::Error.
class RunContext {
 public:
  RunContext() = default;
  // A context whose work folder is `work_folder`, already checked.
  explicit RunContext(std::string work_folder);
  // A context whose work folder `work_folder` is open as `folder_fd`, made
  // and checked by the caller (a run's own folder inside the work folder).
  RunContext(std::string work_folder, Fd folder_fd);
  // The context of `work_folder` when one is given (already checked), else
  // of the user's work folder.
  static RunContext Of(const std::string& work_folder) {
    return work_folder.empty() ? RunContext() : RunContext(work_folder);
  }

  const std::string& WorkFolder();
  // A descriptor of the work folder, opened and checked once: work files
  // are opened relative to it (openat), so they stay inside the folder that
  // was checked. Throws as WorkFolder() does.
  int FolderFd();
  // The work folder as a FolderRef: its descriptor, and its path for
  // messages. Throws as WorkFolder() does.
  FolderRef Folder() { return FolderRef{FolderFd(), WorkFolder()}; }
  // Where the work folder is or would be, also when it cannot be used; empty
  // when not even that could be found (no current folder).
  const std::string& Path();
  // What the user should be told about the work folder once (another user
  // took its name, so the user's own one beside it is used); empty for none.
  const std::string& Notice() {
    Path();
    return notice_;
  }

 private:
  bool resolved_ = false;
  std::string path_;
  std::string notice_;
  std::string work_folder_;
  Fd folder_fd_;
  std::exception_ptr refusal_;
};

}  // namespace talvorin

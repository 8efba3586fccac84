/*
 * Resolves a run's work folder once, either in the constructor or lazily on first use. Afterwards
 * it keeps the folder and its open descriptor, or else the exception that refused the folder,
 * which every later use rethrows.
 */
#include "core/run_state.h"

#include "util/work_folder.h"

namespace talvorin {

RunContext::RunContext(std::string work_folder)
    : resolved_(true), path_(work_folder), work_folder_(std::move(work_folder)) {
  try {
    folder_fd_ = OpenWorkFolder(work_folder_);
  } catch (...) {
    refusal_ = std::current_exception();
  }
}

RunContext::RunContext(std::string work_folder, Fd folder_fd)
    : resolved_(true), path_(work_folder), work_folder_(std::move(work_folder)),
      folder_fd_(std::move(folder_fd)) {}

int RunContext::FolderFd() {
  WorkFolder();
  return folder_fd_.get();
}

const std::string& RunContext::WorkFolder() {
  if (!resolved_) {
    // The flag is set before trying, so a failure is captured once and never retried.
    resolved_ = true;
    try {
      path_ = WorkFolderPath();
      work_folder_ = talvorin::WorkFolder(&notice_);
      folder_fd_ = OpenWorkFolder(work_folder_);
    } catch (...) {
      refusal_ = std::current_exception();
    }
  }
  if (refusal_) std::rethrow_exception(refusal_);
  return work_folder_;
}

const std::string& RunContext::Path() {
  // The refusal is swallowed here, so a path found before the failure can still be shown.
  try {
    WorkFolder();
  } catch (...) {
  }
  return path_;
}

}  // namespace talvorin

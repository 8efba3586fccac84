#include "core/run_state.h"

#include "util/work_folder.h"

namespace talvorin {

const std::string& RunContext::WorkFolder() {
  if (!resolved_) {
    resolved_ = true;
    try {
      path_ = WorkFolderPath();
      work_folder_ = talvorin::WorkFolder();
    } catch (...) {
      refusal_ = std::current_exception();
    }
  }
  if (refusal_) std::rethrow_exception(refusal_);
  return work_folder_;
}

const std::string& RunContext::Path() {
  try {
    WorkFolder();
  } catch (...) {
  }
  return path_;
}

}  // namespace talvorin

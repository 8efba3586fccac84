/*
 * Runs the add-files button as a Procedure whose numbered steps are the dialog call and each
 * append, so a failure in any of them is reported to notices under the button's location.
 */
#include "filelist/adding_files.h"

#include "core/error_report.h"
#include "core/step_table.h"

namespace talvorin {
namespace add_files_step {
enum : int {
  kShowDialog = 108,
  kAppendSingle = 118,
  kAppendSelected = 132,
};
static_assert(DistinctSteps(kShowDialog, kAppendSingle, kAppendSelected));
}  // namespace add_files_step

void AddFiles(FileList& list, Notices& notices, FileOpenDialog& dialog) {
  using namespace add_files_step;
  Procedure proc(notices, std::string(kAddFilesLocation));
  FileOpenRequest request;
  request.flags = kAddFilesFlags;
  request.title = kAddFilesTitle;
  request.filter = kAddFilesFilter;
  std::vector<std::string> picked;
  bool too_many = false;
  // The buffer exception is caught inside the step, so Step never sees it as a failure; only the
  // flag carries it out.
  proc.Step(kShowDialog, [&] {
    try {
      picked = dialog.ShowOpen(request);
    } catch (const FileNameBufferTooSmall&) {
      too_many = true;
    }
  });
  if (too_many) {
    notices.Notify(PlainNotice(NoticeKind::kInformation, kTooManyFilesMessage));
    return;
  }
  // One pick gets its own step number, letting a report tell it from the multi-file loop; zero
  // picks append nothing.
  if (picked.size() == 1) {
    proc.Step(kAppendSingle, [&] { list.Append(picked.front()); });
    return;
  }
  for (const std::string& path : picked) {
    proc.Step(kAppendSelected, [&] { list.Append(path); });
  }
}

}  // namespace talvorin

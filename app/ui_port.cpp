/*
 * Shows each run notice as a message box whose icon and caption depend on its kind, and sets the
 * default box caption from the product's display name.
 */
#include "app/ui_port.h"

#include "core/config.h"
#include "util/files.h"

namespace talvorin {

void Messages::Notify(const RunNotice& notice) {
  switch (notice.kind) {
    case NoticeKind::kErrorReport:
      MessageBox(notice.text, Buttons::kOk, Icon::kExclamation, "Application Error");
      return;
    case NoticeKind::kWarning:
      MessageBox(notice.text, Buttons::kOk, Icon::kExclamation);
      return;
    case NoticeKind::kInformation:
    case NoticeKind::kClosing:
      break;
  }
  // Information and closing notices end here, as a plain OK box under the application title.
  MessageBox(notice.text);
}

void SetApplicationTitle(Messages& ui) {
  ui.SetApplicationTitle(ApplicationTitleFor(config::kDisplayName));
}

}  // namespace talvorin

/*
 * Turns run notices into message boxes by their kind, looks up a text among a file list's items,
 * and sets the application title from the configured display name.
 */
#include "core/ui_port.h"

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
  // Information and closing notices get the message box's default buttons and icon.
  MessageBox(notice.text);
}

bool ListHasItem(const FileList& list, std::string_view text) {
  bool found = false;
  try {
    const int n = list.Count();
    // Items are numbered from 1, and the loop keeps going after a match. Anything Count or Item
    // throws ends the search with what was found so far.
    for (int i = 1; i <= n; ++i) {
      if (list.Item(i) == text) found = true;
    }
  } catch (...) {
  }
  return found;
}

void SetApplicationTitle(Messages& ui) {
  ui.SetApplicationTitle(ApplicationTitleFor(config::kDisplayName));
}

}  // namespace talvorin

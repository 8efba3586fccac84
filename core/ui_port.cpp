#include "core/ui_port.h"

#include "core/config.h"
#include "core/run_events.h"
#include "util/files.h"

namespace talvorin {

Answer Messages::Show(const RunMessage& message) {
  return MessageBox(message.text, message.buttons, message.icon, message.title);
}

bool ListHasItem(const FileList& list, std::string_view text) {
  bool found = false;
  try {
    const int n = list.Count();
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

/*
 * Searches the list for an exact entry, taking any read failure as not found.
 */
#include "core/file_list_model.h"

namespace talvorin {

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

}  // namespace talvorin

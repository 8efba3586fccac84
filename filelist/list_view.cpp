/*
 * Guards removal and clearing with the busy flag, and runs the drag reorder as Press,
 * ClickOnEntry, Move and Release, where Move swaps row texts and the row-change reports keep the
 * carried row on its entry.
 */
#include "filelist/list_view.h"

#include "core/error_report.h"
#include "core/step_table.h"

namespace talvorin {
namespace {
// The one statement of the clear-list procedure (the location is
// kClearListLocation).
namespace clear_step {
enum : int { kClear = 100 };
static_assert(DistinctSteps(kClear));
}  // namespace clear_step
}  // namespace

void RemoveSelectedEntry(FileList& list, bool busy, int selected) {
  if (busy) return;
  if (list.Count() == 0) return;
  // Rows are 1-based, so 0 (no selection) and anything past Count() are ignored.
  if (selected < 1 || selected > list.Count()) return;
  list.Remove(selected);
}

void ClearList(FileList& list, Notices& notices, bool busy) {
  if (busy) return;
  Procedure proc(notices, std::string(kClearListLocation));
  proc.Step(clear_step::kClear, [&] { list.Clear(); });
}

void ListReorder::ClickOnEntry(int selected) {
  if (selected >= 1) {
    carried_entry_ = selected;
  } else {
    carried_entry_.reset();
  }
}

bool ListReorder::Move(ReorderRows& rows, int hover, int screen_y) {
  if (!reorder_armed_) return false;
  bool exchanged = false;
  if (hover >= 1 && hover <= rows.RowCount()) hover_entry_ = hover;
  if (hover_entry_ && carried_entry_ && *carried_entry_ <= rows.RowCount()) {
    const int carried = *carried_entry_;
    const int hovered = *hover_entry_;
    const std::string carried_text = rows.RowText(carried);
    const std::string hover_text = rows.RowText(hovered);
    // Equal texts mean nothing to exchange, so no swap happens; after a swap the hovered row
    // becomes the carried one, so the next move continues from there.
    if (carried_text != hover_text) {
      rows.SetRowText(carried, hover_text);
      rows.SetRowText(hovered, carried_text);
      rows.SelectRow(hovered);
      carried_entry_ = hovered;
      if (screen_y < kScrollUpBelowY) {
        if (hovered >= 2) rows.ScrollRowIntoView(hovered - 1);
      } else if (screen_y >= kScrollDownFromY) {
        if (hovered + 1 <= rows.RowCount()) rows.ScrollRowIntoView(hovered + 1);
      }
      exchanged = true;
    }
  }
  hover_entry_.reset();
  return exchanged;
}

void ListReorder::RowsRemoved(int first, int last) {
  // Example: carried 7, rows 2..4 removed: 7 is past the last removed row, so it drops by 3 to 4;
  // a carried 3 would be forgotten.
  if (!carried_entry_ || *carried_entry_ < first) return;
  if (*carried_entry_ <= last) {
    carried_entry_.reset();
  } else {
    *carried_entry_ -= last - first + 1;
  }
}

void ListReorder::RowsInserted(int first, int last) {
  // Example: carried 5, rows 5..6 inserted: 5 is at or after first, so it becomes 7.
  if (carried_entry_ && *carried_entry_ >= first) *carried_entry_ += last - first + 1;
}

}  // namespace talvorin

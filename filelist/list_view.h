// Edits the user makes on the file list itself: removing the selected entry,
// clearing the list, and moving entries by dragging them inside the list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/file_list_model.h"
#include "core/run_events.h"

namespace talvorin {

inline constexpr std::string_view kClearListLocation = "Tessaly2021/08/31.Form1.PushButton2_Click";

// Pointer positions (screen pixels from the top of the screen) at which a
// drag inside the list scrolls: above the first, the row above the hovered
// one comes into view; at or below the second, the row below it.
inline constexpr int kScrollUpBelowY = 305;
inline constexpr int kScrollDownFromY = 365;

// Double-click or the Delete key: removes the entry at `selected` (1-based;
// 0 for none) from `list`. Does nothing while `busy` (a run, a rate test or
// a folder scan is going on), on an empty list or without a selected entry.
void RemoveSelectedEntry(FileList& list, bool busy, int selected);

// "Clear List": removes every entry of `list` unless `busy`. Failures go to
// `notices`, reported under kClearListLocation, step 100.
void ClearList(FileList& list, Notices& notices, bool busy);

// The rows the reorder works on; rows are 1-based.
class ReorderRows {
 public:
  virtual ~ReorderRows() = default;
  virtual int RowCount() const = 0;
  virtual std::string RowText(int row) const = 0;
  virtual void SetRowText(int row, const std::string& text) = 0;
  virtual void SelectRow(int row) = 0;
  virtual void ScrollRowIntoView(int row) = 0;
};

// Reordering by dragging. The carried entry is kept as its row; the owner
// reports rows that leave or join the list so that it keeps following the
// same entry, and forgets it when that entry is removed.
class ListReorder {
 public:
  // Any button goes down on the list.
  void Press() { reorder_armed_ = true; }
  // The list reports a click on an entry; `selected` is the selected row
  // (0 for none).
  void ClickOnEntry(int selected);
  // The pointer moves over the list. `hover` is the row under the pointer
  // (0 over empty space), `screen_y` the pointer's vertical screen position.
  // Returns true when two rows exchanged their texts. A drag is not refused
  // while the program is busy.
  bool Move(ReorderRows& rows, int hover, int screen_y);
  // The button is released.
  void Release() { reorder_armed_ = false; }

  // Rows first..last (1-based, inclusive) were removed from the list.
  void RowsRemoved(int first, int last);
  // Rows first..last (1-based, inclusive) were inserted into the list.
  void RowsInserted(int first, int last);
  // Every row was removed.
  void Cleared() { carried_entry_.reset(); }

  bool ReorderArmed() const { return reorder_armed_; }
  std::optional<int> CarriedEntry() const { return carried_entry_; }
  std::optional<int> HoverEntry() const { return hover_entry_; }

 private:
  bool reorder_armed_ = false;
  std::optional<int> carried_entry_;
  std::optional<int> hover_entry_;
};

}  // namespace talvorin

// The file list the user builds: the list as the procedures that fill and
// edit it see it, and its entries in order, kept in memory, with the views
// that show it told of every change. The window's list view and a drag
// inside it follow it; the headless commands and the run's copy use it
// alone.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace talvorin {

// The list of input files. Positions are 1-based; duplicates are allowed.
class FileList {
 public:
  virtual ~FileList() = default;
  virtual void Append(const std::string& text) = 0;
  virtual int Count() const = 0;
  // Text of the entry at `position` (1..Count()).
  virtual std::string Item(int position) const = 0;
  virtual void Remove(int position) = 0;
  virtual void Clear() = 0;
};

// True when an entry's text equals `text` exactly (case-sensitive). Never
// fails: a list that cannot be read holds nothing.
bool ListHasItem(const FileList& list, std::string_view text);

// Key code of the Delete key; every other key is ignored by the list.
inline constexpr int kKeyDelete = 46;

// Told of each change of a MemoryFileList; rows are 1-based, inclusive.
class FileListObserver {
 public:
  virtual ~FileListObserver() = default;
  virtual void RowsInserted(int first, int last) = 0;
  virtual void RowsRemoved(int first, int last) = 0;
  virtual void RowChanged(int row) = 0;
  virtual void Cleared() = 0;
};

class MemoryFileList : public FileList {
 public:
  void Append(const std::string& text) override {
    entries_.push_back(text);
    const int row = Count();
    for (FileListObserver* o : observers_) o->RowsInserted(row, row);
  }
  int Count() const override { return static_cast<int>(entries_.size()); }
  std::string Item(int position) const override { return entries_[Index(position)]; }
  void Remove(int position) override {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(Index(position)));
    for (FileListObserver* o : observers_) o->RowsRemoved(position, position);
  }
  void Clear() override {
    entries_.clear();
    for (FileListObserver* o : observers_) o->Cleared();
  }
  // Replaces the text of the entry at `position`.
  void SetItem(int position, const std::string& text) {
    entries_[Index(position)] = text;
    for (FileListObserver* o : observers_) o->RowChanged(position);
  }
  const std::vector<std::string>& Entries() const { return entries_; }

  // `observer` is told of every change until it is removed.
  void AddObserver(FileListObserver& observer) { observers_.push_back(&observer); }
  void RemoveObserver(FileListObserver& observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer),
                     observers_.end());
  }

 private:
  std::size_t Index(int position) const {
    if (position < 1 || position > Count()) {
      throw Error("Reading the file list: invalid list position " + std::to_string(position));
    }
    return static_cast<std::size_t>(position - 1);
  }
  std::vector<std::string> entries_;
  std::vector<FileListObserver*> observers_;
};

// What a folder scan that fills the list tells whoever started it, while it
// runs; each may be empty. The window shows the hourglass from `starting`
// to `finished` and handles its waiting events at each folder.
struct FolderScanHooks {
  std::function<void()> starting;     // the tree is about to be scanned
  std::function<void()> each_folder;  // as each folder's turn comes
  std::function<void()> finished;     // the scan has ended
};

// The list's view as a drag inside it needs it.
class FileListView {
 public:
  virtual ~FileListView() = default;
  virtual void SelectRow(int row) = 0;
  virtual void ScrollRowIntoView(int row) = 0;
};

}  // namespace talvorin

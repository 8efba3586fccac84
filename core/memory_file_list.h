// A file list kept in memory, for the headless commands and the tests.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/ui_port.h"

namespace talvorin {

class MemoryFileList : public FileList {
 public:
  void Append(const std::string& text) override { entries_.push_back(text); }
  int Count() const override { return static_cast<int>(entries_.size()); }
  std::string Item(int position) const override { return entries_.at(Index(position)); }
  // Remove and Item go through Index, so a bad position throws before the vector is touched.
  void Remove(int position) override { entries_.erase(entries_.begin() + Index(position)); }
  void Clear() override { entries_.clear(); }
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  // Turns a 1-based position into a vector index and throws std::out_of_range outside 1..Count().
  // In a two-entry list, 1 gives index 0, while 0 and 3 throw.
  size_t Index(int position) const {
    if (position < 1 || position > Count()) {
      throw std::out_of_range("Invalid list position " + std::to_string(position));
    }
    return static_cast<size_t>(position - 1);
  }
  std::vector<std::string> entries_;
};

}  // namespace talvorin

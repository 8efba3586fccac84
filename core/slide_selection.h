// A choice of slides by their numbers in the presentation, as a user writes
// it: "1-5,8", "3-" (3 to the end), "-4" (1 to 4).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvorin {

class SlideSelection {
 public:
  // The selection written in `text` (numbers from 1, ranges with "-",
  // separated by commas, blanks allowed around each), or nothing, with
  // `reason` saying what is wrong.
  static std::optional<SlideSelection> Parse(std::string_view text, std::string& reason);

  bool Contains(std::uint32_t number) const;
  // The selection written back, ranges in the order given ("1-5,8").
  std::string Text() const;

 private:
  static constexpr std::uint32_t kOpenEnd = UINT32_MAX;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;  // first, last (inclusive)
};

}  // namespace talvorin

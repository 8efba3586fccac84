/*
 * Parses a user's slide list into inclusive ranges and answers which slide numbers are in it.
 * Parse cuts the text at commas and reads each item as either a single number or a dash range
 * whose empty side means 1 or the open end. Ranges are kept in the order given, with no sorting or
 * merging, and duplicates stay. Contains checks every range in turn, and Text writes the ranges
 * back.
 */
#include "core/slide_selection.h"

#include <algorithm>
#include <charconv>

namespace talvorin {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A slide number: digits only, from 1.
std::optional<std::uint32_t> Number(std::string_view text) {
  text = Trim(text);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts no sign and no blanks inside, and it reports overflow above UINT32_MAX; the
  // end test rejects "3x", and the zero test rejects slide 0.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<SlideSelection> SlideSelection::Parse(std::string_view text, std::string& reason) {
  SlideSelection selection;
  if (Trim(text).empty()) {
    reason = "no slides given";
    return std::nullopt;
  }
  while (true) {
    const auto comma = text.find(',');
    // A trailing comma gives an empty last item, which fails as a number, so "1," is rejected.
    const std::string_view item = Trim(text.substr(0, comma));
    // Only the first dash splits the item, so "1-2-3" fails on its right side "2-3".
    const auto dash = item.find('-');
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> last;
    if (dash == std::string_view::npos) {
      first = last = Number(item);
    } else {
      first = Trim(item.substr(0, dash)).empty() ? 1 : Number(item.substr(0, dash));
      last = Trim(item.substr(dash + 1)).empty() ? kOpenEnd : Number(item.substr(dash + 1));
      // A lone dash would otherwise mean 1 to the end, so it is rejected instead.
      if (item == "-") first.reset();
    }
    if (!first || !last) {
      reason = "'" + std::string(item) + "' is not a slide number or range (such as 1-5,8)";
      return std::nullopt;
    }
    // "5-3" is rejected; "3-" passes because its end is kOpenEnd.
    if (*first > *last) {
      reason = "the range '" + std::string(item) + "' ends before it starts";
      return std::nullopt;
    }
    selection.ranges_.emplace_back(*first, *last);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return selection;
}

bool SlideSelection::Contains(std::uint32_t number) const {
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [&](const auto& r) { return number >= r.first && number <= r.second; });
}

std::string SlideSelection::Text() const {
  std::string text;
  for (const auto& [first, last] : ranges_) {
    if (!text.empty()) text += ',';
    text += std::to_string(first);
    // A single number is stored as first == last and is written back without a dash.
    if (last == first) continue;
    text += '-';
    // An explicit last of 4294967295 equals kOpenEnd, so "5-4294967295" is written back as "5-".
    if (last != kOpenEnd) text += std::to_string(last);
  }
  return text;
}

}  // namespace talvorin

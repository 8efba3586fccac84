#include "app/progress_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/text_codec.h"

namespace talvorin {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::string_view kNamePrefix = "Processing: ";
constexpr std::string_view kAfterName = ".. please wait";
// A shortened file name keeps at least this many of its characters before
// the words after it give way.
constexpr int kReadableNameCharacters = 24;

// Byte offsets where each character of `text` starts, and its size last; a
// byte that starts no valid sequence counts as one character.
std::vector<std::size_t> CharacterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    char32_t cp = 0;
    const std::size_t length = Utf8SequenceAt(text, i, cp);
    i += length == 0 ? 1 : length;
  }
  starts.push_back(text.size());
  return starts;
}

// The largest k in [0, most] for which fits(k) holds, given that fits is
// true up to some k and false after; -1 when fits(0) is false.
template <class Fits>
int LargestFitting(int most, const Fits& fits) {
  if (!fits(0)) return -1;
  int low = 0;
  int high = most;
  while (low < high) {
    const int middle = low + (high - low + 1) / 2;
    if (fits(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

// `text` with only its first `keep` characters kept at the start and end
// together (the start gets the odd one), joined by the ellipsis.
std::string MiddleElided(std::string_view text, const std::vector<std::size_t>& starts, int keep) {
  const int count = static_cast<int>(starts.size()) - 1;
  const int front = (keep + 1) / 2;
  const int back = keep - front;
  std::string out(text.substr(0, starts[front]));
  out += kEllipsis;
  out += text.substr(starts[count - back]);
  return out;
}

}  // namespace

std::string ElideProgressText(std::string_view text, int max_width, const TextWidth& width) {
  if (width(text) <= max_width) return std::string(text);
  std::size_t digits = text.size();
  while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  const std::string_view counter = text.substr(digits);
  const std::string_view head = text.substr(0, digits);

  // The file name loses its middle first, down to a readable part of it;
  // then the words after it lose their end.
  const std::size_t after_name = head.rfind(kAfterName);
  if (head.starts_with(kNamePrefix) && after_name != std::string_view::npos &&
      after_name > kNamePrefix.size()) {
    const std::string_view name =
        head.substr(kNamePrefix.size(), after_name - kNamePrefix.size());
    const std::string_view rest = head.substr(after_name);
    const std::vector<std::size_t> starts = CharacterStarts(name);
    const int count = static_cast<int>(starts.size()) - 1;
    const auto shown_name = [&](int keep) {
      return keep >= count ? std::string(name) : MiddleElided(name, starts, keep);
    };
    const auto with_name = [&](int keep) {
      return std::string(kNamePrefix) + shown_name(keep) + std::string(rest) +
             std::string(counter);
    };
    const int readable = std::min(count, kReadableNameCharacters);
    const int keep = LargestFitting(count - readable - 1, [&](int k) {
      return width(with_name(readable + k)) <= max_width;
    });
    if (keep >= 0) return with_name(readable + keep);

    const std::string before_rest = std::string(kNamePrefix) + shown_name(readable);
    const std::vector<std::size_t> rest_starts = CharacterStarts(rest);
    const auto with_rest = [&](int kept) {
      return before_rest + std::string(rest.substr(0, rest_starts[kept])) +
             std::string(kEllipsis) + std::string(counter);
    };
    const int kept = LargestFitting(static_cast<int>(rest_starts.size()) - 2, [&](int k) {
      return width(with_rest(k)) <= max_width;
    });
    if (kept >= 0) return with_rest(kept);
  }

  // Then the text before the counter loses its end.
  const std::vector<std::size_t> starts = CharacterStarts(head);
  const auto cut = [&](int keep) {
    std::string line(head.substr(0, starts[keep]));
    line += kEllipsis;
    line += counter;
    return line;
  };
  const int count = static_cast<int>(starts.size()) - 1;
  const int keep = LargestFitting(count - 1, [&](int k) { return width(cut(k)) <= max_width; });
  return cut(keep < 0 ? 0 : keep);
}

}  // namespace talvorin

namespace talvorin {

std::string FileOpeningText(std::string_view file_name, int tick) {
  return "Processing: " + std::string(file_name) +
         ".. please wait patiently.. please do not click on anything.." + std::to_string(tick);
}

std::string FileProgressText(int file_index, int file_count, int tick) {
  return "Processing file " + std::to_string(file_index) + " of " + std::to_string(file_count) +
         ".. please wait patiently.. Please do not click on anything.." + std::to_string(tick);
}

int FileProgressValue(int file, double fraction, int count) {
  if (count <= 0) return 0;
  const double value = std::floor((file - 1 + std::clamp(fraction, 0.0, 1.0)) / count * 100.0);
  return std::clamp(static_cast<int>(value), 0, 100);
}

}  // namespace talvorin

/*
 * Builds and reads the pause tokens of the work text, each one a kPauseMark, decimal milliseconds
 * and another kPauseMark. MarkPauses turns "[pause...]" markers in slide text into tokens and
 * drops the text's own marks. SplitPauses cuts a text back into words and pauses, WithoutPauses
 * joins its words, and CapPauses rebuilds the text when the pauses together pass a limit.
 * ChunkNumberText and SecondsText format numbers for file names and for users.
 */
#include "core/work_text.h"

#include <algorithm>
#include <cctype>

namespace talvorin {

std::string ChunkNumberText(int chunk) {
  // Widened before negating, so INT_MIN does not overflow.
  const long long magnitude = chunk < 0 ? -static_cast<long long>(chunk) : chunk;
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return chunk < 0 ? "-" + digits : digits;
}

std::string PauseToken(int milliseconds) {
  // Out-of-range lengths are clamped: -5 becomes 0 and 12000 becomes 10000.
  const int held = std::clamp(milliseconds, 0, kMaxPauseMilliseconds);
  return std::string(1, kPauseMark) + std::to_string(held) + kPauseMark;
}

std::vector<ScriptPart> SplitPauses(std::string_view text) {
  std::vector<ScriptPart> parts;
  std::size_t words_from = 0;
  std::size_t at = text.find(kPauseMark);
  while (at != std::string_view::npos) {
    const std::size_t close = text.find(kPauseMark, at + 1);
    if (close == std::string_view::npos) break;
    const std::string_view digits = text.substr(at + 1, close - at - 1);
    const bool valid = !digits.empty() && digits.size() <= 5 &&
                       std::all_of(digits.begin(), digits.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
    // The opening mark is dropped and the closing mark is tried as the next opening. With M for
    // kPauseMark, "aMxyM5Mb" gives "a", "xy", a pause of 5, and "b".
    if (!valid) {
      // Not a pause: the stray mark goes, what follows it stays words.
      parts.push_back({text.substr(words_from, at - words_from)});
      words_from = at + 1;
      at = close;
      continue;
    }
    parts.push_back({text.substr(words_from, at - words_from)});
    // At most five digits, so stoi cannot overflow; 99999 is held to 10000.
    parts.push_back({{}, std::min(std::stoi(std::string(digits)), kMaxPauseMilliseconds)});
    words_from = close + 1;
    at = text.find(kPauseMark, words_from);
  }
  // A final mark with no partner is dropped, and the words on both sides join in the last part.
  if (at != std::string_view::npos) {
    parts.push_back({text.substr(words_from, at - words_from)});
    words_from = at + 1;
  }
  // The last words are always pushed, so an empty text gives one empty part.
  parts.push_back({text.substr(words_from)});
  return parts;
}

std::string WithoutPauses(std::string_view text) {
  std::string words;
  for (const ScriptPart& part : SplitPauses(text)) words += part.text;
  return words;
}

bool CapPauses(std::string& text, long long max_ms) {
  // Without any mark the text is left as it is and false is returned.
  if (text.find(kPauseMark) == std::string::npos) return false;
  std::string capped;
  capped.reserve(text.size());
  long long total = 0;
  bool cut = false;
  for (const ScriptPart& part : SplitPauses(text)) {
    if (part.pause_ms < 0) {
      capped += part.text;
      continue;
    }
    const long long left = std::max(0LL, max_ms - total);
    const long long kept = std::min<long long>(part.pause_ms, left);
    if (kept < part.pause_ms) cut = true;
    // A pause cut to 0 is left out entirely. With max_ms 15000 and three 10000 pauses, the kept
    // pauses are 10000 and 5000, and the third is dropped.
    if (kept > 0) capped += PauseToken(static_cast<int>(kept));
    total += kept;
  }
  // The text is replaced only when a pause was cut. Otherwise stray marks and tokens such as "007"
  // stay as written, which a rebuild would have dropped or rewritten.
  if (cut) text = std::move(capped);
  return cut;
}

namespace {

// The length of the pause marker at the start of `text` ("[pause]",
// "[pause:2.5]"), with its milliseconds; 0 when none starts there.
std::size_t PauseMarker(std::string_view text, int& milliseconds) {
  constexpr std::string_view kWord = "[pause";
  // At least one character must follow "[pause", so text[i] below is in range.
  if (text.size() < kWord.size() + 1) return 0;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kWord[i]) return 0;
  }
  std::size_t i = kWord.size();
  if (text[i] == ']') {
    milliseconds = kMarkerPauseMilliseconds;
    return i + 1;
  }
  if (text[i] != ':') return 0;
  ++i;
  const auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  blanks();
  long long whole = 0;
  std::size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i, ++digits) {
    // Capped at 1,000,000 so a long digit run cannot overflow; the final value is held to 10000
    // anyway.
    whole = std::min<long long>(whole * 10 + (text[i] - '0'), 1'000'000);
  }
  long long thousandths = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    long long scale = 100;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i, ++digits) {
      // Fraction digits are weighted 100, 10, 1, then 0, so "2.5" gives 2500 and "0.1234" gives
      // 123.
      thousandths += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  // Digits on either side of the point count, so ".5" gives 500 while "[pause:.]" is not a marker.
  if (digits == 0) return 0;
  blanks();
  if (i >= text.size() || text[i] != ']') return 0;
  // "[pause: 12 ]" is 12000 ms, held to 10000.
  milliseconds = static_cast<int>(std::min<long long>(whole * 1000 + thousandths, kMaxPauseMilliseconds));
  return i + 1;
}

}  // namespace

std::string MarkPauses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The text's own marks are none of its pauses: they go, so that only the
  // pauses made here reach the work file.
  const auto words = [&out](std::string_view part) {
    for (std::size_t mark = part.find(kPauseMark); mark != std::string_view::npos;
         mark = part.find(kPauseMark)) {
      out.append(part.substr(0, mark));
      part.remove_prefix(mark + 1);
    }
    out.append(part);
  };
  std::size_t from = 0;
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    int milliseconds = 0;
    const std::size_t length = PauseMarker(text.substr(at), milliseconds);
    // When the bracket is not a marker, the search goes on from the next character; the text stays
    // and is copied later with the words around it.
    if (length == 0) continue;
    words(text.substr(from, at - from));
    out += PauseToken(milliseconds);
    from = at + length;
    // The loop's at + 1 then resumes just after the marker. For "a[pause]b" the output is "a", a
    // 1000 ms token, then "b".
    at = from - 1;
  }
  words(text.substr(from));
  return out;
}

std::string SecondsText(int milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (const int rest = milliseconds % 1000; rest != 0) {
    // Adding 1000 and dropping the first digit zero-pads the remainder to three digits (for
    // milliseconds from 0): 250 -> "1250" -> "250" -> "25", giving "0.25".
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

}  // namespace talvorin

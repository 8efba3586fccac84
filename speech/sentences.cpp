#include "speech/sentences.h"

#include <algorithm>

namespace talvorin {
namespace {

bool EndsSentence(char c) { return c == '.' || c == '!' || c == '?' || c == ';'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; }
bool ContinuesUtf8(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the marks text[mark..end) end a sentence. Lines of a chunk are
// joined without a space, so "quarter.the" ends one too; an abbreviation of
// single letters ("e.g.", "p.m.") or a number ("3.14") does not.
bool EndsSentenceAt(std::string_view text, std::size_t mark, std::size_t end) {
  if (end == text.size() || IsBlank(text[end])) return true;
  return IsAsciiLetter(text[end]) && mark >= 2 && IsAsciiLetter(text[mark - 1]) &&
         IsAsciiLetter(text[mark - 2]);
}

// Length of the first piece of `text` (non-empty).
std::size_t FirstPiece(std::string_view text, std::size_t max_bytes) {
  std::size_t i = 0;
  while (i < text.size() && i < max_bytes) {
    if (EndsSentence(text[i])) {
      std::size_t end = i + 1;
      while (end < text.size() && EndsSentence(text[end])) ++end;
      if (EndsSentenceAt(text, i, end)) {
        while (end < text.size() && IsBlank(text[end])) ++end;
        return std::min(end, std::max(max_bytes, i + 1));
      }
      i = end;
      continue;
    }
    ++i;
  }
  if (text.size() <= max_bytes) return text.size();
  const std::size_t space = text.substr(0, max_bytes).find_last_of(' ');
  if (space != std::string_view::npos && space > 0) return space + 1;
  std::size_t cut = max_bytes;
  while (cut > 1 && ContinuesUtf8(text[cut])) --cut;
  return cut;
}

}  // namespace

std::vector<std::string_view> SplitSentences(std::string_view text, std::size_t max_bytes) {
  max_bytes = std::max<std::size_t>(max_bytes, 8);
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t n = FirstPiece(text, max_bytes);
    pieces.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return pieces;
}

}  // namespace talvorin

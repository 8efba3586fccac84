/*
 * Answers Unicode category and lower-case questions by binary search over sorted range tables, and
 * applies the lower-case mapping across UTF-8 text.
 */
#include "speech/unicode_text.h"

#include <algorithm>
#include <iterator>

#include "util/text_codec.h"

namespace talvorin {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct CaseRun {
  char32_t first;
  char32_t last;
  int stride;
  int delta;
};

#include "speech/unicode_tables.inc"

}  // namespace

bool IsLetterMarkOrNumber(char32_t cp) {
  const auto* it = std::upper_bound(std::begin(kLetterMarkNumber), std::end(kLetterMarkNumber), cp,
                                    [](char32_t c, const CodeRange& r) { return c < r.first; });
  // upper_bound finds the first range starting after cp, so only the range before it can hold cp;
  // cp belongs to that range when it is not past its last.
  return it != std::begin(kLetterMarkNumber) && cp <= std::prev(it)->last;
}

char32_t LowerCase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  const auto* it = std::upper_bound(std::begin(kLowerCase), std::end(kLowerCase), cp,
                                    [](char32_t c, const CaseRun& r) { return c < r.first; });
  if (it == std::begin(kLowerCase)) return cp;
  const CaseRun& run = *std::prev(it);
  if (cp > run.last) return cp;
  // A stride of 0 marks a run of a single code point; otherwise only every stride-th point from
  // first maps, so a run at 0x100 with stride 2 changes 0x102 but not 0x101.
  if (run.stride == 0 ? cp != run.first : (cp - run.first) % run.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<int>(cp) + run.delta);
}

std::string LowerCaseUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    const std::size_t len = Utf8SequenceAt(utf8, i, cp);
    // A length of 0 marks a malformed sequence: its first byte is copied as it is and decoding
    // resumes at the next byte.
    if (len == 0) {
      out += utf8[i++];
      continue;
    }
    AppendUtf8(out, LowerCase(cp));
    i += len;
  }
  return out;
}

}  // namespace talvorin

/*
 * Reads a pronunciation list and rewrites slide text with it before speaking. Parse turns each
 * line into a language scope ([code] or [*]), a plain rule written==spoken, or a pattern rule
 * /regex/==replacement compiled with PCRE2, reporting bad lines as LexiconProblem entries with
 * their line numbers. Apply first makes one left-to-right pass with the plain rules, trying at
 * each byte the candidates indexed by its lower-cased value, longest first, with whole-word
 * checks. It then runs each in-scope pattern rule, in file order, as a global substitution over
 * that result, and PrepareScript applies all this only to the text between pause markers.
 */
#include "speech/lexicon.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/work_text.h"
#include "speech/unicode_text.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

// A slide's text is outside input: a pattern gets this many steps of the
// matcher per call and no more, so that a pathological pattern cannot stall
// the run (the text then stays as it was).
constexpr std::uint32_t kPatternMatchLimit = 1'000'000;
// Caps the matcher's backtracking depth in the same way; Parse puts both limits into the shared
// match context.
constexpr std::uint32_t kPatternDepthLimit = 10'000;

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;

// ASCII only: bytes of multibyte characters pass through unchanged, so case folding never touches
// non-ASCII text.
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool IsWordByte(unsigned char c) {
  return c == '_' || (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'z');
}

// Whether the character that starts at `at` belongs to a word: a letter,
// mark or number of any script, or "_". A malformed byte counts as one.
bool WordCharacterAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return IsWordByte(c);
  char32_t cp = 0;
  // A return of 0 from Utf8SequenceAt marks a malformed sequence, which counts as a word
  // character.
  return Utf8SequenceAt(text, at, cp) == 0 || IsLetterMarkOrNumber(cp);
}

// The same for the character that ends just before `end` (> 0).
bool WordCharacterBefore(std::string_view text, std::size_t end) {
  // Steps back over at most three continuation bytes to find a lead byte. For "é" stored as C3 A9
  // and ending at end, start lands on C3 and the two-byte sequence fills the gap exactly, so its
  // code point is judged; otherwise only the single byte before end is.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t cp = 0;
  if (Utf8SequenceAt(text, start, cp) == end - start) return WordCharacterAt(text, start);
  return WordCharacterAt(text, end - 1);
}

// Capitals outside backslash escapes ("\S" asks for no case).
bool WrittenWithCapitals(std::string_view written, bool pattern) {
  // In a pattern a backslash skips the next character, so an escape such as \S or \D leaves the
  // pattern caseless; in plain text any capital counts.
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (pattern && written[i] == '\\') {
      ++i;
      continue;
    }
    if (written[i] >= 'A' && written[i] <= 'Z') return true;
  }
  return false;
}

std::string_view Trim(std::string_view s) {
  // Carriage returns are trimmed, so files with CRLF line ends parse the same.
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

struct PlainRule {
  std::string scope;
  std::string written;  // lower-cased when matched without case
  std::string spoken;
  // True when written contains a capital; such a rule matches only that spelling, as NASA==nasa
  // does, while nasa==... matches any case.
  bool exact_case = false;
};

struct PatternRule {
  std::string scope;
  Code code;
  std::string replacement;
};

}  // namespace

struct Lexicon::Rules {
  std::vector<PlainRule> plain;  // longest written first
  // For each lower-cased first byte, indexes into plain in sorted order; Apply looks only at the
  // rules whose first byte matches the text at hand.
  std::array<std::vector<std::size_t>, 256> by_first_byte;
  std::vector<PatternRule> patterns;
  // Made only when there are pattern rules; it carries the match and depth limits.
  MatchContext match_context;
};

// Rules is always allocated, so an empty lexicon still has its tables.
Lexicon::Lexicon() : rules_(std::make_unique<Rules>()) {}
Lexicon::~Lexicon() = default;
Lexicon::Lexicon(Lexicon&&) noexcept = default;
Lexicon& Lexicon::operator=(Lexicon&&) noexcept = default;

bool Lexicon::empty() const { return size() == 0; }
std::size_t Lexicon::size() const { return rules_->plain.size() + rules_->patterns.size(); }

// The scope must be a whole prefix of the voice language ending at a subtag boundary, ignoring
// ASCII case and treating _ as -: "en" matches "en", "en-US" and "en_gb" but not "eng". An empty
// scope matches every language.
bool LanguageInScope(std::string_view scope, std::string_view voice_language) {
  if (scope.empty()) return true;
  if (voice_language.size() < scope.size()) return false;
  const auto same = [](char a, char b) {
    if (a == '_') a = '-';
    if (b == '_') b = '-';
    return Lower(static_cast<unsigned char>(a)) == Lower(static_cast<unsigned char>(b));
  };
  if (!std::equal(scope.begin(), scope.end(), voice_language.begin(), same)) return false;
  return voice_language.size() == scope.size() || voice_language[scope.size()] == '-' ||
         voice_language[scope.size()] == '_';
}

Lexicon Lexicon::Parse(std::string_view text, std::vector<LexiconProblem>& problems) {
  Lexicon lexicon;
  Rules& rules = *lexicon.rules_;
  std::string scope;
  // Counts every line, blank and comment lines included, so each problem names the line as the
  // file shows it.
  int number = 0;
  // A UTF-8 byte order mark at the start is dropped.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // At least one character must sit between the brackets, so "[]" is reported.
      if (line.back() != ']' || line.size() < 3) {
        problems.push_back({number, "a language line is written [code], for example [de]"});
        continue;
      }
      const std::string_view code = Trim(line.substr(1, line.size() - 2));
      const bool valid = std::all_of(code.begin(), code.end(), [](char c) {
        return c == '-' || c == '_' || (c >= '0' && c <= '9') || (Lower(c) >= 'a' && Lower(c) <= 'z');
      });
      // [*] returns to rules for every voice; an invalid code is reported and the previous scope
      // stays in force.
      if (code == "*") {
        scope.clear();
      } else if (code.empty() || !valid) {
        problems.push_back({number, "not a language code: " + std::string(code)});
      } else {
        scope = code;
      }
      continue;
    }
    // The first == separates, so written text cannot contain == but the spoken side can.
    const auto separator = line.find("==");
    if (separator == std::string_view::npos) {
      problems.push_back({number, "a rule is written written==spoken"});
      continue;
    }
    const std::string_view written = Trim(line.substr(0, separator));
    const std::string_view spoken = Trim(line.substr(separator + 2));
    // Slashes at both ends with at least one character between make a pattern rule.
    if (written.size() >= 3 && written.front() == '/' && written.back() == '/') {
      const std::string_view pattern = written.substr(1, written.size() - 2);
      std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
      // No capitals outside escapes makes the pattern caseless, the same choice plain rules
      // follow.
      if (!WrittenWithCapitals(pattern, true)) options |= PCRE2_CASELESS;
      int error = 0;
      PCRE2_SIZE offset = 0;
      Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                              &error, &offset, nullptr));
      if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        // PCRE2 reports a 0-based offset; adding 1 gives the position counted from 1.
        problems.push_back({number, "bad pattern at character " + std::to_string(offset + 1) +
                                        ": " + reinterpret_cast<const char*>(message)});
        continue;
      }
      rules.patterns.push_back({scope, std::move(code), std::string(spoken)});
      continue;
    }
    if (written.empty()) {
      problems.push_back({number, "nothing written before =="});
      continue;
    }
    PlainRule rule{scope, std::string(written), std::string(spoken), WrittenWithCapitals(written, false)};
    if (!rule.exact_case) {
      for (char& c : rule.written) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
    }
    rules.plain.push_back(std::move(rule));
  }
  // The longest first; of the same length, a rule scoped to a language
  // before one for every voice.
  std::stable_sort(rules.plain.begin(), rules.plain.end(), [](const PlainRule& a, const PlainRule& b) {
    if (a.written.size() != b.written.size()) return a.written.size() > b.written.size();
    return !a.scope.empty() && b.scope.empty();
  });
  // Indexed after sorting, so each bucket stays longest first and, within a length and scope, in
  // file order; written is never empty here, since empty text was rejected above, so front() is
  // valid.
  for (std::size_t i = 0; i < rules.plain.size(); ++i) {
    rules.by_first_byte[Lower(static_cast<unsigned char>(rules.plain[i].written.front()))].push_back(i);
  }
  // Without pattern rules no context is made, and Apply never reaches pcre2_substitute.
  if (!rules.patterns.empty()) {
    rules.match_context.reset(pcre2_match_context_create(nullptr));
    if (!rules.match_context) throw Error("Cannot read the pronunciation list: out of memory");
    pcre2_set_match_limit(rules.match_context.get(), kPatternMatchLimit);
    pcre2_set_depth_limit(rules.match_context.get(), kPatternDepthLimit);
  }
  return lexicon;
}

Lexicon Lexicon::Load(const std::string& path, std::vector<LexiconProblem>& problems) {
  return Parse(ReadFileBytes(path), problems);
}

namespace {

bool MatchesAt(const PlainRule& rule, std::string_view text, std::size_t at) {
  // Too little text left means no match; Apply only passes at < text.size().
  if (text.size() - at < rule.written.size()) return false;
  for (std::size_t k = 0; k < rule.written.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[at + k]);
    if ((rule.exact_case ? c : Lower(c)) != static_cast<unsigned char>(rule.written[k])) return false;
  }
  // Whole words: a word character at either end of the rule may not go on
  // into the text around it.
  if (WordCharacterAt(rule.written, 0) && at > 0 && WordCharacterBefore(text, at)) return false;
  // Boundaries are checked only where the rule itself ends in a word character: rule "cat" is
  // refused inside "concatenate" because 'n' precedes it, while a rule ending in '+' may be
  // followed by anything.
  const std::size_t end = at + rule.written.size();
  return !(WordCharacterBefore(rule.written, rule.written.size()) && end < text.size() &&
           WordCharacterAt(text, end));
}

}  // namespace

std::string Lexicon::Apply(std::string_view text, std::string_view voice_language) const {
  const Rules& rules = *rules_;
  std::string out;
  out.reserve(text.size());
  // At each byte the first in-scope candidate that matches is taken, which after sorting is the
  // longest; its spoken text is not scanned again, and when none matches one byte is copied.
  for (std::size_t i = 0; i < text.size();) {
    const PlainRule* found = nullptr;
    for (std::size_t index : rules.by_first_byte[Lower(static_cast<unsigned char>(text[i]))]) {
      const PlainRule& rule = rules.plain[index];
      if (LanguageInScope(rule.scope, voice_language) && MatchesAt(rule, text, i)) {
        found = &rule;
        break;
      }
    }
    if (found != nullptr) {
      out += found->spoken;
      i += found->written.size();
    } else {
      out += text[i++];
    }
  }
  // Pattern rules run in file order after the plain pass, each on the previous rule's output.
  for (const PatternRule& rule : rules.patterns) {
    if (!LanguageInScope(rule.scope, voice_language)) continue;
    // A first guess of one and a half times the text plus 64 bytes.
    std::string result(out.size() + out.size() / 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      PCRE2_SIZE length = result.size();
      // OVERFLOW_LENGTH makes a too-small buffer report the length it needs, so a second attempt
      // at that size suffices.
      const int status = pcre2_substitute(
          rule.code.get(), reinterpret_cast<PCRE2_SPTR>(out.data()), out.size(), 0,
          PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, rules.match_context.get(),
          reinterpret_cast<PCRE2_SPTR>(rule.replacement.data()), rule.replacement.size(),
          reinterpret_cast<PCRE2_UCHAR*>(result.data()), &length);
      if (status == PCRE2_ERROR_NOMEMORY && attempt == 0) {
        result.assign(length, '\0');  // the length it needs
        continue;
      }
      // A non-negative status is the number of substitutions, zero included, and length is then
      // the output's size.
      if (status >= 0) {
        result.resize(length);
        out = std::move(result);
      }
      break;  // a pattern that fails here (a limit reached) leaves the text as it was
    }
  }
  return out;
}

std::string PrepareScript(std::string_view slide, const Lexicon& lexicon,
                          std::string_view voice_language) {
  // Pauses are marked first so lexicon rules never see or rewrite the pause markers; with an empty
  // lexicon the marked text is returned unsplit.
  std::string marked = MarkPauses(slide);
  if (lexicon.empty()) return marked;
  std::string out;
  out.reserve(marked.size());
  for (const ScriptPart& part : SplitPauses(marked)) {
    // Pause parts become their tokens again, and only the text parts are rewritten.
    out += part.pause_ms >= 0 ? PauseToken(part.pause_ms) : lexicon.Apply(part.text, voice_language);
  }
  return out;
}

}  // namespace talvorin

// A pronunciation list: rules that rewrite written words as they are to be
// spoken, applied to a slide's text before it is cleaned and cut.
//
// The file is UTF-8 text, one rule per line:
//   written==spoken        a word or phrase, matched as whole words only;
//                          case-insensitive unless `written` has a capital
//   /pattern/==replacement a regular expression (ECMAScript), replacement
//                          with $1.. for its groups
//   [de]                   the rules below apply to voices of that language
//                          only ("de" covers "de-at"); [*] to every voice
//   # comment              and blank lines are ignored
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvorin {

// A line that could not be read as a rule; the line is skipped.
struct LexiconProblem {
  int line = 0;  // counted from 1
  std::string reason;
};

class Lexicon {
 public:
  Lexicon();
  ~Lexicon();
  Lexicon(Lexicon&&) noexcept;
  Lexicon& operator=(Lexicon&&) noexcept;

  // Reads the rules of `text`; malformed lines go to `problems` and are
  // skipped.
  static Lexicon Parse(std::string_view text, std::vector<LexiconProblem>& problems);
  // The same for the file at `path`. Throws talvorin::Error when it cannot
  // be read.
  static Lexicon Load(const std::string& path, std::vector<LexiconProblem>& problems);

  // `text` with every rule for `voice_language` (a language code or tag
  // such as "en-us"; empty when not known: then only unscoped rules apply)
  // applied: the plain rules in one pass from left to right, the longest
  // match first at each word start, so that a replacement is never rewritten
  // by another plain rule; then each pattern in the order of the file.
  std::string Apply(std::string_view text, std::string_view voice_language) const;

  bool empty() const;
  std::size_t size() const;

 private:
  struct Rules;
  std::unique_ptr<Rules> rules_;
};

// Whether the rules scoped to `scope` apply to a voice of `voice_language`:
// an empty scope applies to all; otherwise the scope's subtags must begin
// the voice's (case-insensitive; "-" and "_" alike).
bool LanguageInScope(std::string_view scope, std::string_view voice_language);

// A slide's text as the voice is to get it, before cleaning: its pause
// markers turned into pauses (see MarkPauses), and `lexicon`'s rules for
// `voice_language` applied to the words between them.
std::string PrepareScript(std::string_view slide, const Lexicon& lexicon,
                          std::string_view voice_language);

}  // namespace talvorin

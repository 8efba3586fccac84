// Text written for the eye turned into the words a reader says aloud, before
// cleaning blanks the symbols: "3.5%" becomes "3.5 percent", "$1,000"
// "1,000 dollars", "&" "and", "e.g." "for example", "3/14/2024"
// "March 14, 2024", "www.example.com/news" "www dot example dot com slash
// news", "ada@example.org" "ada at example dot org".
#pragma once

#include <string>
#include <string_view>

namespace talvorin {

// `utf8` with its symbols (%, $, EUR, GBP, &, +, @, the euro and pound
// signs), web addresses and e-mail addresses written out in the words of
// `language`, the voice's language tag ("en-us", "de", "fr-fr"; only its
// first part counts). English, German, French, Spanish and Italian have
// words; for any other language the text comes back as it is. For English
// the abbreviations e.g., i.e., etc. and vs. are written out too, and dates
// written with slashes get their month's name: month first where the day
// shows it (3/14/2024) or the voice is American, else day first.
// Everything else, whitespace included, is left as it is.
std::string SpokenText(std::string_view utf8, std::string_view language);

}  // namespace talvorin

// The few Unicode properties that cleaning text for a non-English voice
// needs, from tables generated out of the Unicode database
// (scripts/make-unicode-tables.py).
#pragma once

#include <string>
#include <string_view>

namespace talvorin {

// True for a code point of the letter (L), mark (M) or number (N) categories.
bool IsLetterMarkOrNumber(char32_t cp);

// The simple lower-case mapping of `cp` (itself when it has none).
char32_t LowerCase(char32_t cp);

// UTF-8 text with every character lower-cased; a malformed byte is kept.
std::string LowerCaseUtf8(std::string_view utf8);

}  // namespace talvorin

// Conversions between the program's internal UTF-8 text and the encodings
// of the files it reads and writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvorin {

// How a work file's text is stored.
enum class TextEncoding { kWindows1252, kUtf8 };

// Length of the well-formed UTF-8 sequence starting at `i` (< s.size()),
// with its code point in `cp`; 0 when the bytes there are not one (overlong
// forms, surrogates and values past U+10FFFF included).
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i, char32_t& cp);

// Number of characters of UTF-8 text: every byte that does not continue a
// sequence counts once.
std::size_t Utf8CharCount(std::string_view text);

// The Windows-1252 byte of code point `cp`, or -1 when the code page has
// none (the five unassigned bytes carry U+0081, U+008D, U+008F, U+0090 and
// U+009D).
int Cp1252CodeOf(char32_t cp);

// UTF-8 to Windows-1252; a character that cannot be carried becomes '?'.
std::string Utf8ToCp1252(std::string_view utf8);
// Windows-1252 to UTF-8 (the five unassigned bytes map to U+0081 etc.).
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD and an odd
// trailing byte is dropped.
std::string Utf16LeToUtf8(std::string_view bytes);
// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);
// The first `characters` characters of UTF-8 `text` (all of it when it has
// no more); a sequence is never cut.
std::string_view FirstCharacters(std::string_view text, std::size_t characters);

// Appends `cp` to `out` as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace talvorin

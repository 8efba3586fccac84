// Runs of blanks in text meant for one line.
#pragma once

#include <string>
#include <string_view>

namespace talvorin {

// Appends `text` to `line` with each run of the characters in `blanks` as
// one space, and no space at the start of `line`. A run that goes on from a
// space `line` ends with adds nothing.
inline void AppendCollapsingBlanks(std::string& line, std::string_view text,
                                   std::string_view blanks = " \t") {
  for (const char c : text) {
    const bool blank = blanks.find(c) != std::string_view::npos;
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
}

// Takes the spaces at the end of `line` away.
inline void TrimTrailingSpaces(std::string& line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

}  // namespace talvorin

// What the reader writes and the speech step reads back: the work file's
// slide break and the numbering of its chunk files.
#pragma once

#include <string>

namespace talvorin {

// The chunk index written with at least three digits: 1 -> "001",
// 12 -> "012", 1000 -> "1000" (a negative index keeps its sign in front:
// -1 -> "-001").
std::string ChunkNumberText(int chunk);

// Between the texts of two slides, in the work file and in the chunk files:
// form feed, a character slide text never holds (XML cannot carry it). The
// cutter passes it into the chunk as it is, uncounted and uncleaned, so the
// speech step can tell how long each slide speaks.
inline constexpr char kSlideBreak = '\f';

}  // namespace talvorin

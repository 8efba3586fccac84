// What the reader writes and the speech step reads back: the work file's
// slide break and the numbering of its chunk files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// A pause in the work file and the chunk files: kPauseMark, its length in
// milliseconds in decimal digits, kPauseMark again. The mark is the group
// separator, which slide text never holds either. The cutter passes a pause
// into the chunk as it is, uncounted and uncleaned; the speech step writes
// that much silence in its place.
inline constexpr char kPauseMark = '\x1d';
inline constexpr int kMaxPauseMilliseconds = 10000;
// A pause of `milliseconds`, held to 0..kMaxPauseMilliseconds.
std::string PauseToken(int milliseconds);

// A piece of work text: words to say, or a pause.
struct ScriptPart {
  std::string_view text;  // the words, when no pause
  int pause_ms = -1;      // the pause's length; -1 for words
};
// `text` cut at its pauses: the words before, between and after them (each
// given, empty or not) and the pauses. A mark without its closing mark, or
// with anything but digits between, is left out.
std::vector<ScriptPart> SplitPauses(std::string_view text);
// The words of `text` without its pauses.
std::string WithoutPauses(std::string_view text);

// The most silence the pauses of one presentation give in all: more would
// make work files of hundreds of megabytes from a few lines of text.
inline constexpr long long kMaxPresentationPauseMilliseconds = 30LL * 60 * 1000;
// `text` with its pauses held to `max_ms` in all: the pause that reaches
// the sum is shortened to what is left, the ones after it are left out
// (their words stay). Returns whether any pause was cut.
bool CapPauses(std::string& text, long long max_ms = kMaxPresentationPauseMilliseconds);

// Pause markers written in slide text become pauses: "[pause]" one second,
// "[pause:N]" N seconds (a decimal number, blanks allowed around it, at most
// 10). Letters compare without case; anything else in brackets stays text.
// The text's own kPauseMark characters go.
std::string MarkPauses(std::string_view text);
inline constexpr int kMarkerPauseMilliseconds = 1000;

// Milliseconds as seconds the way a user writes them: 2000 -> "2",
// 1500 -> "1.5", 250 -> "0.25".
std::string SecondsText(int milliseconds);

}  // namespace talvorin

// The progress text on one line of a given width, for the window's bar and
// the terminal's live line alike.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace talvorin {

// How wide a piece of (UTF-8) text shows, in the caller's unit.
using TextWidth = std::function<int(std::string_view)>;

// `text` shortened until `width(result) <= max_width`. The tick counter (the
// digits that end the text) always stays whole. The file name of a
// "Processing: NAME.. please wait ..." text loses its middle first, so that
// its start and its extension stay readable; then the text before the
// counter loses its end. Each cut shows as one "…". Never splits a UTF-8
// sequence. When even "…" and the counter are too wide, returns those.
std::string ElideProgressText(std::string_view text, int max_width, const TextWidth& width);

}  // namespace talvorin

namespace talvorin {

// The window's bar during a run, drawn from the run's events.

// "Processing: NAME.. please wait patiently.. please do not click on
// anything..<tick>": the text while file NAME is opened and read.
std::string FileOpeningText(std::string_view file_name, int tick);
// "Processing file <index> of <count>.. please wait patiently.. Please do
// not click on anything..<tick>": the text while it is worked on.
std::string FileProgressText(int file_index, int file_count, int tick);
// The bar's value (0..100) while file `file` of `count` has `fraction`
// (0..1) of its work behind it; 0 for an empty list.
int FileProgressValue(int file, double fraction, int count);

}  // namespace talvorin

// Cutting text into the sentences an engine speaks one at a time.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace talvorin {

// The pieces of `text` in order, together exactly `text`: a piece ends after
// a run of . ! ? ; that is followed by white space (which stays with the
// piece) or by an ASCII letter when two ASCII letters come before it, or at
// the end. A piece longer than `max_bytes` is cut after its
// last space within the limit, or, without one, at the limit (never inside
// a UTF-8 sequence).
std::vector<std::string_view> SplitSentences(std::string_view text, std::size_t max_bytes);

}  // namespace talvorin

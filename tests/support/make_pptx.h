// Small presentations written on the fly, for tests that need a given text.
#pragma once

#include <string>
#include <vector>

namespace talvorin::testing {

// Writes a one-slide .pptx to `path` with one text box per entry of
// `boxes`; each box holds one paragraph with that text (XML-escaped, so a
// line feed in it reaches the extracted text as it is).
void WriteTextPresentation(const std::string& path, const std::vector<std::string>& boxes);

}  // namespace talvorin::testing

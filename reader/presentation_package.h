// Small presentations built in memory: the start-up check's own
// presentation, and test and fuzzing inputs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvorin {

// The bytes of a one-slide Office Open XML presentation whose slide part is
// `slide_markup` exactly (well-formed or not). Parts are stored, not
// compressed. Throws talvorin::Error when libzip fails.
std::string BuildPresentationPackage(std::string_view slide_markup);

// The bytes of a zip archive holding `parts` (name, content) in that order,
// stored, not compressed. Throws talvorin::Error when libzip fails.
std::string BuildZip(const std::vector<std::pair<std::string, std::string>>& parts);

// Slide markup with one text box per entry of `boxes`, each holding one
// paragraph with that text (XML-escaped; a line feed or carriage return in
// it reaches the extracted text as it is).
std::string TextSlideMarkup(const std::vector<std::string>& boxes);

// `text` escaped for XML character data or an attribute in double quotes:
// markup characters as entities, line feeds and carriage returns as
// character references so that they survive the parser's line-end rules.
std::string XmlEscape(std::string_view text);

}  // namespace talvorin

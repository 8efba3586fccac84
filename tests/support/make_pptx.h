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

namespace talvorin::testing {

struct DeckSlide {
  std::string title;               // its title placeholder's text; no title when empty
  std::vector<std::string> boxes;  // plain text boxes, one paragraph each
  std::string notes;               // its notes page's body; no notes page when empty
};

struct Deck {
  std::string title;   // the document properties' dc:title
  std::string author;  // and dc:creator; no properties part when both are empty
  std::vector<DeckSlide> slides;
  std::string language = "";  // the language every text run is marked with (none when empty)
};

// Writes `deck` to `path` as a .pptx.
void WriteDeck(const std::string& path, const Deck& deck);

}  // namespace talvorin::testing

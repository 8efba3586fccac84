// Text of an Office Open XML presentation package (.pptx, .pptm, .ppsx,
// .ppsm, .potx, .potm; transitional and strict), read from its zip entries.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/zip_archive.h"

namespace talvorin::ooxml {

// The largest XML part read.
inline constexpr std::uint64_t kMaxXmlPartSize = 128ull << 20;

// The longest text read from one presentation.
inline constexpr std::size_t kMaxTextSize = 128u << 20;

// The name of the package's main part (the target of the officeDocument
// relationship in _rels/.rels), or nullopt when there is none (not an Office
// Open XML package). Throws talvorin::Error(reason) when _rels/.rels exists
// but cannot be read.
std::optional<std::string> FindMainPart(ZipArchive& zip);

struct ReadOptions {
  // Each slide's speaker notes (the body placeholder of its notes page)
  // right after the slide's text.
  bool notes = false;
  // The document properties' title and author (two more parts to read).
  bool properties = false;
  // When set, the text is handed to it piece by piece as it is read (whole
  // text runs, so never part of a character) instead of being gathered:
  // the content's `text` stays empty, and what is held at a time is about
  // one slide's XML, so memory stays near the size of the largest slide.
  // Slide marks still count the text handed over. An exception thrown by
  // the sink ends the reading.
  std::function<void(std::string_view)> sink;
  // What the user should be told about the document as it is read (a slide
  // list that names a slide again; a legacy file LibreOffice opened without
  // network isolation), one sentence each, without the file's name. Null:
  // nothing is told.
  std::function<void(const std::string&)> notice;
  // Which slides are read, by their number in the slide list (from 1, hidden
  // slides counted, as the presentation shows them); null reads every one.
  std::function<bool(std::uint32_t)> slide_wanted;
  // Slides marked hidden are left out.
  bool skip_hidden = false;
  // The package is LibreOffice's conversion of a legacy file. LibreOffice
  // writes a slide's title as a title placeholder only where it matched the
  // slide to a layout of its own with a title; any other slide (given the
  // "Blank Slide" layout) gets its title as a plain text shape, drawn first.
  // With this set, when any slide has a title placeholder, each slide
  // without one takes the text of its first shape with text as its title.
  bool untitled_slides_lost_their_titles = false;
};

// Where a slide's text ends in the presentation's text, and its index into
// `titles`.
struct SlideMark {
  std::uint64_t end = 0;
  std::uint32_t part = 0;
  std::uint32_t number = 0;  // its number in the slide list, from 1
};

struct PresentationContent {
  std::string text;                 // as ReadPresentation gives it (with notes if asked)
  std::vector<SlideMark> slides;    // one per distinct slide part, in list order
  std::vector<std::string> titles;  // per distinct slide part: its title placeholder's
                                    // text on one line, empty when it has none
  std::string title;                // with options.properties: the title (dc:title)
  std::string author;               // and author (dc:creator), empty when absent
  // The language most of the text is marked with (a language tag such as
  // "de-DE": the runs' own marks weighed by their length, else the
  // document's default); empty when nothing says.
  std::string language;
};

// Counts how much text is marked with each language, to find the one most
// of it is in.
class LanguageTally {
 public:
  void Add(std::string_view tag, std::size_t characters);
  // The tag with the most text; empty when none was counted. Ties go to the
  // tag counted first.
  std::string Leading() const;

 private:
  std::vector<std::pair<std::string, std::size_t>> counts_;
};

PresentationContent ReadPresentationContent(ZipArchive& zip, const std::string& main_part,
                                            const ReadOptions& options);

// The text of every slide in slide-list order (hidden slides too, notes
// never): each top-level shape (p:sp) gives its paragraphs joined by CR,
// soft breaks as VT, followed by one space; other shapes give nothing.
// A slide part the list names more than once is read once, where the list
// first names it; ReadOptions::notice hears of the repetition.
// Throws talvorin::Error(reason) on any defect of the package.
std::string ReadPresentation(ZipArchive& zip, const std::string& main_part);

// A title as one line: line and paragraph breaks become spaces, runs of
// blanks one space, and the ends are trimmed.
std::string TitleText(std::string_view shape_text);

// Throws talvorin::Error(reason) when `size` bytes of text, read up to the
// slide at `slide_index` (from 0), exceed kMaxTextSize.
void CheckTextSize(std::uint64_t size, std::size_t slide_index);

// The part a relationship target names, resolved against the part holding
// the relationship ("" for the package root); nullopt when it lies outside
// the package.
std::optional<std::string> ResolveTarget(std::string_view source_part, std::string_view target);

// The relationships part of `part`: <folder>/_rels/<name>.rels.
std::string RelationshipsPartOf(std::string_view part);

}  // namespace talvorin::ooxml

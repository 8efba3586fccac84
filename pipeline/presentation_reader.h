// Reading the text of a presentation file, without PowerPoint.
//
// Office Open XML presentations (.pptx .pptm .ppsx .ppsm .potx .potm,
// transitional or strict) are recognised by content and read directly.
// Legacy binary PowerPoint (.ppt .pps .pot) and OpenDocument presentations
// (.odp, flat .fodp) are first converted to .pptx by LibreOffice (soffice)
// when it is installed.
//
// The text holds, in slide-list order (hidden slides included, notes never),
// every top-level text shape's paragraphs joined by CR (U+000D) with soft
// line breaks as VT (U+000B), each shape followed by one space.
//
// Every failure throws talvorin::Error("Cannot read '<name>': <reason>").
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "pipeline/ooxml_reader.h"

#include "util/text_codec.h"

namespace talvorin {

class OfficeBatch;

// The text of the presentation in the file at `path`, as UTF-8. A legacy
// file converted in `prepared` is read from there; one that is not is
// converted in `context`'s work folder (the only use of it).
std::string ReadPresentationText(const std::string& path, RunContext& context,
                                 const OfficeBatch* prepared = nullptr);
// The same as a read of its own, outside any run: a work folder is resolved
// for this read only, and only when a conversion needs it.
std::string ReadPresentationText(const std::string& path, const OfficeBatch* prepared = nullptr);

// The text with where each slide's text ends, the slides' titles and the
// document's title and author; with `options.notes` each slide's speaker
// notes follow its text.
ooxml::PresentationContent ReadPresentationContent(const std::string& path,
                                                   const ooxml::ReadOptions& options,
                                                   RunContext& context,
                                                   const OfficeBatch* prepared = nullptr);
ooxml::PresentationContent ReadPresentationContent(const std::string& path,
                                                   const ooxml::ReadOptions& options,
                                                   const OfficeBatch* prepared = nullptr);

// Converts the legacy presentations among `paths` with one start of
// LibreOffice in `context`'s work folder, for ReadPresentationText: null when
// fewer than two need it or LibreOffice is not installed. Never fails: what
// this leaves out is converted (or refused, with its reason) file by file
// when it is read.
std::unique_ptr<OfficeBatch> PrepareLegacyConversions(const std::vector<std::string>& paths,
                                                      RunContext& context);

// The same for a presentation held in memory; `name` is the file name used in
// messages. With `allow_office_conversion` false, formats that need
// LibreOffice are refused instead of converted.
std::string ReadPresentationBytes(std::span<const unsigned char> data, const std::string& name,
                                  bool allow_office_conversion);

// Reads the text of the presentation at `path`, then writes it to
// output.txt in the context's work folder (in `encoding`, CR LF) and returns
// it. On failure nothing is left at output.txt, not even an older copy.
std::string ExtractPresentationText(const std::string& path, RunContext& context,
                                    TextEncoding encoding = TextEncoding::kWindows1252);

// ExtractPresentationText for the conversion run: the presentation is read
// with `options`, and the work file holds kSlideBreak between the texts of
// two slides, so that the speech step can tell how long each slide speaks.
// Returns what was read (its text without the breaks).
ooxml::PresentationContent ExtractPresentationContent(const std::string& path,
                                                      RunContext& context,
                                                      TextEncoding encoding,
                                                      const ooxml::ReadOptions& options);

// `content.text` with kSlideBreak after the text of every slide but the last.
std::string TextWithSlideBreaks(const ooxml::PresentationContent& content);

}  // namespace talvorin

// Reading the text of a presentation file, without PowerPoint.
//
// Office Open XML presentations (.pptx .pptm .ppsx .ppsm .potx .potm,
// transitional or strict) and OpenDocument presentations (.odp, the .otp
// template, flat .fodp) are recognised by content and read directly; an
// OpenDocument file gives the text LibreOffice's conversion of it to .pptx
// would give (see reader/odf_reader.h). Only legacy binary PowerPoint (.ppt
// .pps .pot) is first converted to .pptx by LibreOffice (soffice) when it
// is installed.
//
// The text holds, in slide-list (page) order, hidden slides included, every
// top-level text shape's paragraphs joined by CR (U+000D) with soft line
// breaks as VT (U+000B), each shape followed by one space; with `notes`,
// each slide's speaker notes right after its text. Titles for chapters come
// from each slide's first title placeholder (p:ph type title or ctrTitle; a
// frame of presentation:class "title"), the document's title and author
// from docProps/core.xml (dc:title, dc:creator) or meta.xml (dc:title,
// meta:initial-creator, else dc:creator).
//
// Every failure throws talvorin::Error("Cannot read '<name>': <reason>").
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_state.h"
#include "reader/office_convert.h"
#include "reader/ooxml_reader.h"

#include "util/text_codec.h"

namespace talvorin {

class OfficeBatch;

// The office conversions of one pass over many files (a conversion run, or
// `talvorin text` with several files), made in `context`'s work folder.
// LibreOffice's children answer to `watch`. The first time a legacy file is read that was never prepared,
// it and the legacy files after it (as `upcoming` lists them when asked,
// starting with the file being read; at most kFilesPerOfficeStart) are
// converted with one start of LibreOffice. A file that start leaves out is
// converted on its own when it is read, giving its own reason on failure.
class LegacyConversions {
 public:
  using Upcoming = std::function<std::vector<std::string>()>;
  static constexpr std::size_t kFilesPerOfficeStart = 32;

  explicit LegacyConversions(RunContext& context, OfficeWatch watch = {}, Upcoming upcoming = {});
  ~LegacyConversions();
  LegacyConversions(const LegacyConversions&) = delete;
  LegacyConversions& operator=(const LegacyConversions&) = delete;

  RunContext& context() const { return context_; }
  const OfficeWatch& watch() const { return watch_; }
  // The .pptx prepared for the legacy file of `identity` (FileIdentity), or
  // empty text. It lives until the next preparation or the object's end.
  // `isolated` (when given) is set to whether LibreOffice made it without
  // a network (OfficeBatch::network_isolated).
  std::string Prepared(const std::string& identity, bool* isolated = nullptr);
  // True the first time only: the pass tells once that LibreOffice ran
  // without network isolation.
  bool FirstWithoutNetwork() { return !std::exchange(told_without_network_, true); }

 private:
  RunContext& context_;
  OfficeWatch watch_;
  Upcoming upcoming_;
  std::unique_ptr<OfficeBatch> batch_;
  std::set<std::string> tried_;
  bool told_without_network_ = false;
};

// The text of the presentation in the file at `path`, as UTF-8. Legacy
// files are converted through `office` when given, else alone (unwatched)
// in a work folder resolved for this read only, when a conversion needs it.
std::string ReadPresentationText(const std::string& path, LegacyConversions* office = nullptr);
// The same, a legacy file converted alone in `context`'s work folder.
std::string ReadPresentationText(const std::string& path, RunContext& context);

// The same text handed to `sink` piece by piece as it is read, so that
// memory stays near the size of the largest slide whatever the length of
// the whole text. Pieces are checked to be UTF-8 before they are handed
// on; a failure after some pieces throws as ReadPresentationText does. An
// exception the sink throws reaches the caller as it is when it is not a
// std::exception. With `notes`, each slide's speaker notes follow its text.
// `notice` hears what the user should be told about the file (see
// ooxml::ReadOptions::notice).
void StreamPresentationText(const std::string& path,
                            const std::function<void(std::string_view)>& sink,
                            LegacyConversions* office = nullptr, bool notes = false,
                            const std::function<void(const std::string&)>& notice = {});

// The text with where each slide's text ends, the slides' titles and the
// document's title and author; with `options.notes` each slide's speaker
// notes follow its text.
ooxml::PresentationContent ReadPresentationContent(const std::string& path,
                                                   const ooxml::ReadOptions& options,
                                                   LegacyConversions* office = nullptr);
ooxml::PresentationContent ReadPresentationContent(const std::string& path,
                                                   const ooxml::ReadOptions& options,
                                                   RunContext& context);

// Converts the legacy presentations among `paths` (the first `limit` of
// them that are not in `kept` already) with one start of LibreOffice in
// `context`'s work folder, and keeps the results in `kept` when given:
// null when fewer than two need it or LibreOffice is not installed. Never
// fails: what this leaves out is converted (or refused, with its reason)
// file by file when it is read. The identities of the files it took are
// added to `taken` when given.
std::unique_ptr<OfficeBatch> PrepareLegacyConversions(
    const std::vector<std::string>& paths, RunContext& context, const OfficeCache* kept,
    const OfficeWatch& watch = {}, std::size_t limit = static_cast<std::size_t>(-1),
    std::set<std::string>* taken = nullptr);

// The same for a presentation held in memory; `name` is the file name used in
// messages. With `allow_office_conversion` false, formats that need
// LibreOffice are refused instead of converted.
std::string ReadPresentationBytes(std::span<const unsigned char> data, const std::string& name,
                                  bool allow_office_conversion);

// Reads the text of the presentation at `path`, then writes it to
// output.txt in the context's work folder (in `encoding`, CR LF) and returns
// it. On failure nothing is left at output.txt, not even an older copy.
// Legacy files are converted through `office` when given (which works in
// the same context).
std::string ExtractPresentationText(const std::string& path, RunContext& context,
                                    TextEncoding encoding = TextEncoding::kWindows1252,
                                    LegacyConversions* office = nullptr);

// ExtractPresentationText for the conversion run: the presentation is read
// with `options`, and the work file holds kSlideBreak between the texts of
// two slides, so that the speech step can tell how long each slide speaks.
// Returns what was read (its text without the breaks).
// With `prepare`, what it gives for the content read (when not null)
// replaces each slide's text (notes included) before the work file is
// written (see RewriteSlides). `between_slides` goes after each slide's
// text but the last (a pause, say).
using SlideRewrite = std::function<std::string(std::string_view)>;
using PrepareRewrite = std::function<SlideRewrite(const ooxml::PresentationContent&)>;
ooxml::PresentationContent ExtractPresentationContent(const std::string& path,
                                                      RunContext& context,
                                                      TextEncoding encoding,
                                                      const ooxml::ReadOptions& options,
                                                      LegacyConversions* office = nullptr,
                                                      const PrepareRewrite& prepare = {},
                                                      std::string_view between_slides = {});

// Replaces each slide's text in `content` by what `rewrite` gives for it,
// moving the slide marks along; text after the last mark is rewritten as
// one more piece.
void RewriteSlides(ooxml::PresentationContent& content, const SlideRewrite& rewrite);

// A notice the reading of the file at `path` gave, as the user is told it:
// "Reading '<path>': <notice>.".
std::string ReadingNotice(const std::string& path, const std::string& notice);

// `content.text` with `between` and kSlideBreak after the text of every
// slide but the last.
std::string TextWithSlideBreaks(const ooxml::PresentationContent& content,
                                std::string_view between = {});

}  // namespace talvorin

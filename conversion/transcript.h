// A result's timed transcript as text in one of the formats players read:
// WebVTT, SubRip or LRC.
#pragma once

#include <string>
#include <vector>

#include "conversion/slide_chapters.h"
#include "core/run_choices.h"

namespace talvorin {

// The transcript of `cues` in `format`, UTF-8 with LF line ends:
// - WebVTT: "WEBVTT", then each cue with its times (hh:mm:ss.mmm); a
//   slide's first cue has "N. heading" (N counting the headings) as its
//   identifier.
// - SubRip: numbered cues with their times (hh:mm:ss,mmm); a slide's first
//   cue starts with the heading in brackets on a line of its own.
// - LRC: "[ti:...]" and "[ar:...]" from `title` and `author` when given,
//   then a line "[mm:ss.xx]text" for each heading and each cue.
// Nothing in a cue's text can end it early ("-->" and line ends are
// written otherwise). Empty for TranscriptFormat::kNone.
std::string TranscriptText(const std::vector<TranscriptCue>& cues, TranscriptFormat format,
                           const std::string& title = {}, const std::string& author = {});

// The transcript's path beside the result `mp3_path`: its extension
// replaced by the format's.
std::string TranscriptPath(const std::string& mp3_path, TranscriptFormat format);

}  // namespace talvorin

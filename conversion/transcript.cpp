/*
 * Writes timed cues as WebVTT, SubRip or LRC text, and names the transcript file next to the MP3.
 * ClockTime and LrcTime format the millisecond times. OneLine puts each heading and text on a
 * single line before it is written. kNone gives an empty string.
 */
#include "conversion/transcript.h"

#include <cstdio>

#include "util/files.h"

namespace talvorin {
namespace {

// "hh:mm:ss.mmm" (`separator` before the milliseconds).
std::string ClockTime(std::uint32_t ms, char separator) {
  char text[32];
  // Hours do not wrap, e.g. 3,723,456 ms gives "01:02:03.456".
  std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%03u", ms / 3'600'000, ms / 60'000 % 60,
                ms / 1000 % 60, separator, ms % 1000);
  return text;
}

// "[mm:ss.xx]": minutes go past 59 as LRC players expect.
std::string LrcTime(std::uint32_t ms) {
  char text[32];
  // Hundredths are cut off, not rounded, e.g. 61,239 ms gives "[01:01.23]".
  std::snprintf(text, sizeof text, "[%02u:%02u.%02u]", ms / 60'000, ms / 1000 % 60, ms % 1000 / 10);
  return text;
}

// One line of text that cannot end a cue or open a new one.
std::string OneLine(const std::string& text) {
  std::string line;
  // A line break inside a text would end the cue in VTT and SRT, or start an untimed line in LRC.
  for (const char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  for (std::size_t at = line.find("-->"); at != std::string::npos; at = line.find("-->", at)) {
    line.replace(at, 3, "->");
  }
  return line;
}

}  // namespace

std::string TranscriptText(const std::vector<TranscriptCue>& cues, TranscriptFormat format,
                           const std::string& title, const std::string& author) {
  std::string out;
  std::size_t headings = 0;
  switch (format) {
    case TranscriptFormat::kNone:
      break;
    case TranscriptFormat::kVtt:
      out = "WEBVTT\n";
      for (const TranscriptCue& cue : cues) {
        out += '\n';
        // The heading, numbered from 1 for each slide, becomes the cue's identifier line above the
        // timing.
        if (!cue.heading.empty()) out += std::to_string(++headings) + ". " + OneLine(cue.heading) + '\n';
        out += ClockTime(cue.start_ms, '.') + " --> " + ClockTime(cue.end_ms, '.') + '\n';
        out += OneLine(cue.text) + '\n';
      }
      break;
    case TranscriptFormat::kSrt:
      for (std::size_t k = 0; k < cues.size(); ++k) {
        const TranscriptCue& cue = cues[k];
        // SRT numbers every cue, and a heading goes in brackets as the cue's first text line.
        if (k > 0) out += '\n';
        out += std::to_string(k + 1) + '\n';
        out += ClockTime(cue.start_ms, ',') + " --> " + ClockTime(cue.end_ms, ',') + '\n';
        if (!cue.heading.empty()) out += "[" + OneLine(cue.heading) + "]\n";
        out += OneLine(cue.text) + '\n';
      }
      break;
    case TranscriptFormat::kLrc:
      if (!title.empty()) out += "[ti:" + OneLine(title) + "]\n";
      if (!author.empty()) out += "[ar:" + OneLine(author) + "]\n";
      for (const TranscriptCue& cue : cues) {
        // The heading gets a line of its own with the same timestamp as the sentence that follows.
        if (!cue.heading.empty()) out += LrcTime(cue.start_ms) + OneLine(cue.heading) + '\n';
        out += LrcTime(cue.start_ms) + OneLine(cue.text) + '\n';
      }
      break;
  }
  return out;
}

std::string TranscriptPath(const std::string& mp3_path, TranscriptFormat format) {
  // The MP3's extension is replaced by the one TranscriptFormatName gives, in the same folder.
  return FolderOf(mp3_path) + StripExtension(FileNameOf(mp3_path)) + "." +
         TranscriptFormatName(format);
}

}  // namespace talvorin

// What a conversion run is started with: where results go, the speech
// choices and what is read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/slide_selection.h"
#include "core/speech_settings.h"
#include "core/work_text.h"
#include "util/files.h"
#include "util/processors.h"

namespace talvorin {

// The constant MP3 bit rates (kbit/s) the encoder allows at the results'
// 22,050 Hz, and the one it chooses by itself for their mono speech.
inline constexpr int kMp3Bitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
inline constexpr int kDefaultMp3Bitrate = 32;

// What a result records of the choices it was made with, so that a later
// run can tell whether it would make the same file:
// "voice=NAME; volume=V; rate=R; notes=0|1", then "; bitrate=N" for a bit
// rate other than the default (0 stands for the default).
// `reading` (ReadingChoicesText) is added when not empty.
inline std::string ResultSettingsText(const std::string& voice_name, const SpeechSettings& speech,
                                      bool notes, int bitrate = 0, const std::string& reading = {}) {
  std::string text = "voice=" + voice_name + "; volume=" + std::to_string(speech.volume) +
                     "; rate=" + std::to_string(speech.rate) + "; notes=" + (notes ? "1" : "0");
  if (bitrate != 0 && bitrate != kDefaultMp3Bitrate) text += "; bitrate=" + std::to_string(bitrate);
  if (!reading.empty()) text += "; " + reading;
  return text;
}

// A timed transcript beside each result: none, WebVTT, SubRip or LRC.
enum class TranscriptFormat { kNone, kVtt, kSrt, kLrc };

// The format a user names ("vtt", "srt", "lrc"; "" and "none": none);
// nothing for any other name.
inline std::optional<TranscriptFormat> ParseTranscriptFormat(std::string_view name) {
  if (name.empty() || name == "none") return TranscriptFormat::kNone;
  if (name == "vtt") return TranscriptFormat::kVtt;
  if (name == "srt") return TranscriptFormat::kSrt;
  if (name == "lrc") return TranscriptFormat::kLrc;
  return std::nullopt;
}
// Its name and the transcript's extension ("vtt"; "" for none).
inline std::string TranscriptFormatName(TranscriptFormat format) {
  switch (format) {
    case TranscriptFormat::kVtt:
      return "vtt";
    case TranscriptFormat::kSrt:
      return "srt";
    case TranscriptFormat::kLrc:
      return "lrc";
    case TranscriptFormat::kNone:
      break;
  }
  return {};
}

// The choices of what is read, as a result records them: empty for every
// slide without a pronunciation list or a pause between slides, else
// "slides=1-5,8; hidden=0; lexicon=PATH; slide_pause=2.5" with only the
// parts that differ from that.
inline std::string ReadingChoicesText(const std::optional<SlideSelection>& slides, bool skip_hidden,
                                      const std::string& pronunciation_list,
                                      int slide_pause_ms = 0,
                                      TranscriptFormat transcript = TranscriptFormat::kNone) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  if (slides) add("slides=" + slides->Text());
  if (skip_hidden) add("hidden=0");
  if (!pronunciation_list.empty()) add("lexicon=" + pronunciation_list);
  if (slide_pause_ms > 0) add("slide_pause=" + SecondsText(slide_pause_ms));
  if (transcript != TranscriptFormat::kNone) add("transcript=" + TranscriptFormatName(transcript));
  return text;
}

// Where a run puts each result: into the output folder, beside the
// presentation, or (neither chosen) into the presentation's folder in its
// short form.
enum class SaveOption { kNone, kOutputFolder, kBesideSource };

// The name of the MP3 file a presentation becomes: its own name with the
// extension ".mp3".
inline std::string ResultFileName(std::string_view source) {
  return StripExtension(FileNameOf(source)) + ".mp3";
}

// Everything a run is to do with the files it is given: where results go,
// the speech choices, what is read and how results are made. A run takes
// its own copy when it starts, so a control changed while it goes on
// changes nothing in it.
struct RunChoices {
  SaveOption save = SaveOption::kNone;
  // The output folder as typed; used with SaveOption::kOutputFolder.
  std::string output_folder;
  // Results that go into another folder than the output folder (the
  // command line's mirrored sub-folders), by source.
  std::map<std::string, std::string> folder_of_source;
  // Voice, volume and rate.
  SpeechSettings speech{};
  // Whether each slide's speaker notes are spoken after its text.
  bool notes = false;
  // How many encoders may share one WAV file's audio (see EncodeInPieces);
  // 0: one per processor.
  int encoder_pieces = 0;
  // The MP3 bit rate (one of kMp3Bitrates); 0: the encoder's own choice.
  int bitrate = 0;
  // Which slides are read, by number (nothing: every one), and whether
  // slides marked hidden are left out.
  std::optional<SlideSelection> slides;
  bool skip_hidden = false;
  // The pronunciation list applied to each slide's text before it is
  // cleaned (a file's path; empty: none), and whether the run tells the
  // lines of it that it skips (false: the front end told them already).
  std::string pronunciation_list;
  bool tell_pronunciation_problems = true;
  // Milliseconds of silence put between two slides, beside the engine's own
  // pause (0: none).
  int slide_pause_ms = 0;
  // The timed transcript written beside each result.
  TranscriptFormat transcript = TranscriptFormat::kNone;

  // The folder for the result of `source` with SaveOption::kOutputFolder.
  std::string OutputFolderFor(const std::string& source) const {
    const auto it = folder_of_source.find(source);
    return it != folder_of_source.end() ? it->second : output_folder;
  }
  int EncoderPieces() const { return encoder_pieces > 0 ? encoder_pieces : UsableCores(); }
};

}  // namespace talvorin

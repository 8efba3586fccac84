// What a conversion run reads from whoever started it: where results go,
// the speech choices and the speaker notes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/slide_selection.h"
#include "core/speech_settings.h"
#include "core/work_text.h"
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

// What the run reads, when it reaches each file and chunk, from whoever
// started it: the window reads its controls afresh each time, the command
// line gives fixed values.
class RunChoices {
 public:
  virtual ~RunChoices() = default;
  virtual SaveOption Save() const = 0;
  // The output folder as typed; used with SaveOption::kOutputFolder.
  virtual std::string OutputFolderText() const = 0;
  // Voice, volume and rate.
  virtual SpeechSettings Speech() const = 0;
  // Whether each slide's speaker notes are spoken after its text.
  virtual bool Notes() const = 0;
  // The folder for the result of `source` with SaveOption::kOutputFolder:
  // the output folder as typed, unless the front end places results in
  // sub-folders of it.
  virtual std::string OutputFolderFor(const std::string& /*source*/) const {
    return OutputFolderText();
  }
  // How many encoders may share one WAV file's audio (see EncodeInPieces):
  // one per processor unless the front end runs several files at once.
  virtual int EncoderPieces() const { return UsableCores(); }
  // The MP3 bit rate (one of kMp3Bitrates); 0: the encoder's own choice.
  virtual int Bitrate() const { return 0; }
  // Which slides are read, by number (nothing: every one), and whether
  // slides marked hidden are left out.
  virtual std::optional<SlideSelection> Slides() const { return std::nullopt; }
  virtual bool SkipHidden() const { return false; }
  // The pronunciation list applied to each slide's text before it is
  // cleaned (a file's path; empty: none).
  virtual std::string PronunciationList() const { return {}; }
  // Whether the run tells the lines of the list it skips (false: the front
  // end told them already).
  virtual bool TellPronunciationProblems() const { return true; }
  // Milliseconds of silence the program puts between two slides, beside
  // the engine's own pause (0: none).
  virtual int SlidePause() const { return 0; }
  // The timed transcript written beside each result.
  virtual TranscriptFormat Transcript() const { return TranscriptFormat::kNone; }
};

// Choices that stay the same for the whole run.
class FixedRunChoices : public RunChoices {
 public:
  FixedRunChoices(SaveOption save, std::string output_folder, SpeechSettings speech,
                  bool notes = false)
      : save_(save), output_folder_(std::move(output_folder)), speech_(speech), notes_(notes) {}
  SaveOption Save() const override { return save_; }
  std::string OutputFolderText() const override { return output_folder_; }
  SpeechSettings Speech() const override { return speech_; }
  bool Notes() const override { return notes_; }
  std::string OutputFolderFor(const std::string& source) const override {
    const auto it = folder_of_source_.find(source);
    return it != folder_of_source_.end() ? it->second : output_folder_;
  }
  int EncoderPieces() const override { return pieces_ > 0 ? pieces_ : RunChoices::EncoderPieces(); }
  void SetEncoderPieces(int pieces) { pieces_ = pieces; }
  int Bitrate() const override { return bitrate_; }
  void SetBitrate(int bitrate) { bitrate_ = bitrate; }
  // The result of `source` goes into `folder` instead of the output folder.
  void PlaceIn(const std::string& source, std::string folder) {
    folder_of_source_[source] = std::move(folder);
  }
  std::optional<SlideSelection> Slides() const override { return slides_; }
  bool SkipHidden() const override { return skip_hidden_; }
  std::string PronunciationList() const override { return pronunciation_list_; }
  bool TellPronunciationProblems() const override { return tell_problems_; }
  void ReadSlides(std::optional<SlideSelection> slides, bool skip_hidden) {
    slides_ = std::move(slides);
    skip_hidden_ = skip_hidden;
  }
  void SetPronunciationList(std::string path, bool tell_problems = true) {
    pronunciation_list_ = std::move(path);
    tell_problems_ = tell_problems;
  }
  int SlidePause() const override { return slide_pause_ms_; }
  void SetSlidePause(int milliseconds) { slide_pause_ms_ = milliseconds; }
  TranscriptFormat Transcript() const override { return transcript_; }
  void SetTranscript(TranscriptFormat format) { transcript_ = format; }

 private:
  SaveOption save_;
  std::string output_folder_;
  SpeechSettings speech_;
  bool notes_;
  std::map<std::string, std::string> folder_of_source_;
  int pieces_ = 0;  // 0: the default
  int bitrate_ = 0;
  std::optional<SlideSelection> slides_;
  bool skip_hidden_ = false;
  std::string pronunciation_list_;
  bool tell_problems_ = true;
  int slide_pause_ms_ = 0;
  TranscriptFormat transcript_ = TranscriptFormat::kNone;
};

}  // namespace talvorin

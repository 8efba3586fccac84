// The speech engine behind a small interface: the voice collection, speaking
// text into a WAV file, and speaking text aloud. Calls are synchronous.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/speech_settings.h"
#include "core/voice_list.h"
#include "util/error.h"

namespace talvorin {

class WavWriter;

// True for a voice that speaks English (language "en" or "en-..."): its
// text takes the Windows-1252 path of cleaning and chunking.
bool IsEnglishVoice(const VoiceInfo& voice);

// The speaking step failed, and why as far as the user can act on it.
class SpeakingError : public Error {
 public:
  enum class Cause {
    kOther,
    kVoiceUnavailable,  // the selected voice cannot be loaded on this machine
    kNoAudioOutput,     // speaking aloud found no sound output to play on
  };
  SpeakingError(const std::string& what, Cause cause) : Error(what), cause_(cause) {}
  // `voice_unavailable`: kVoiceUnavailable, else kOther.
  SpeakingError(const std::string& what, bool voice_unavailable)
      : SpeakingError(what, voice_unavailable ? Cause::kVoiceUnavailable : Cause::kOther) {}
  Cause cause() const { return cause_; }
  bool voice_unavailable() const { return cause_ == Cause::kVoiceUnavailable; }

 private:
  Cause cause_;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  // Every usable voice, the default voice first. Same order on every call.
  virtual const std::vector<VoiceInfo>& Voices() const = 0;

  // Speaks `text` (UTF-8) into a new 22,050 Hz 16-bit mono PCM WAV file at
  // `wav_path`, replacing any file there. Audio is written as it is made.
  // Throws SpeakingError when speaking fails, talvorin::Error when the file
  // cannot be written.
  virtual void SpeakToWav(std::string_view text, const std::string& wav_path,
                          const SpeechSettings& settings) = 0;

  // Speaks `text` as SpeakToWav does, onto the end of the WAV file `wav` is
  // writing, which stays open for more. The engines write into it as they
  // speak; this default speaks into a WAV file of its own beside it
  // (wav.path() + ".slide.wav") and appends that.
  virtual void SpeakInto(std::string_view text, WavWriter& wav, const SpeechSettings& settings);

  // Speaks `text` on the default audio output and returns when done (off
  // the window's thread: it takes as long as the speech). Throws
  // SpeakingError, with Cause::kNoAudioOutput when there is no sound output
  // to play on.
  virtual void SpeakAloud(std::string_view text, const SpeechSettings& settings) = 0;
};

}  // namespace talvorin

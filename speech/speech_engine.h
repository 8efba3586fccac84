// The speech engine behind a small interface: the voice collection, speaking
// text into a WAV file, and speaking text aloud. Calls are synchronous.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ui_port.h"
#include "core/speech_settings.h"
#include "core/voice_list.h"
#include "util/error.h"

namespace talvorin {

// True for a voice that speaks English (language "en" or "en-..."): its
// text takes the Windows-1252 path of cleaning and chunking.
bool IsEnglishVoice(const VoiceInfo& voice);

// The speaking step failed. `voice_unavailable` is true when the failure is
// that the selected voice cannot be loaded on this machine.
class SpeakingError : public Error {
 public:
  SpeakingError(const std::string& what, bool voice_unavailable)
      : Error(what), voice_unavailable_(voice_unavailable) {}
  bool voice_unavailable() const { return voice_unavailable_; }

 private:
  bool voice_unavailable_;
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

  // Speaks `text` on the default audio output and returns when done,
  // pumping `pump` at least every 100 ms meanwhile. Throws SpeakingError.
  virtual void SpeakAloud(std::string_view text, const SpeechSettings& settings,
                          EventPump& pump) = 0;
};

}  // namespace talvorin

// The common part of the engines that hand out samples at their own rate
// (RHVoice, SVOX Pico): the volume, the conversion to 22,050 Hz, the WAV
// file, and speaking aloud through Flite's audio output.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "speech/speech_engine.h"

namespace talvorin {

class StreamingEngine : public SpeechEngine {
 public:
  void SpeakToWav(std::string_view text, const std::string& wav_path,
                  const SpeechSettings& settings) final;
  void SpeakInto(std::string_view text, WavWriter& wav, const SpeechSettings& settings) final;
  void SpeakAloud(std::string_view text, const SpeechSettings& settings) final;

 protected:
  // Receives the samples as the engine makes them, with their sample rate.
  using SampleSink = std::function<void(int sample_rate, std::span<const std::int16_t> samples)>;

  // Speaks `text` (UTF-8) with voice settings.voice_index (-1: voice 0) at
  // settings.rate, handing every sample to `sink`; the volume is applied
  // afterwards. Throws talvorin::Error for a voice index beyond the voices,
  // SpeakingError when the engine fails.
  virtual void Synthesize(std::string_view text, const SpeechSettings& settings,
                          const SampleSink& sink) = 0;

  // The voice position settings.voice_index names; throws talvorin::Error
  // naming `engine_name` when there is no such voice.
  std::size_t VoicePosition(const SpeechSettings& settings, std::string_view engine_name) const;
};

// The samples times volume / 100 (volume clamped to 0..100), in place.
void ApplyVolume(std::span<std::int16_t> samples, int volume);

}  // namespace talvorin

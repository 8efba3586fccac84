/*
 * Turns the samples an engine's Synthesize hands out into 22,050 Hz audio at the chosen volume,
 * then delivers it to a WAV writer or to Flite's audio output. SpeakInto and SpeakAloud both check
 * the voice index first. They then route every block through one RateConverter, which scales the
 * block with ApplyVolume, resamples it when the engine's rate differs and passes it to a sink.
 * Finish must follow the last block so the resampler's tail is flushed. SpeakToWav wraps SpeakInto
 * with a writer it opens and finishes, while SpeakAloud gathers the whole text in memory before
 * playing it.
 */
#include "speech/streaming_engine.h"

#include <flite/flite.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/wav_writer.h"
#include "speech/resampler.h"

namespace talvorin {
namespace {

constexpr int kWavRate = 22050;

// Converts one text's samples to 22,050 Hz as they come; the rate is the
// one the engine names first and may not change within the text.
class RateConverter {
 public:
  explicit RateConverter(std::function<void(std::span<const std::int16_t>)> out)
      : out_(std::move(out)) {}

  void Push(int rate, std::span<const std::int16_t> samples, int volume) {
    // A rate of 0 means no block has arrived yet. The first block fixes the rate, and a resampler
    // is made only when that rate is not already 22,050 Hz.
    if (rate_ == 0) {
      rate_ = rate;
      if (rate != kWavRate) resampler_ = std::make_unique<Resampler>(rate, kWavRate);
    } else if (rate != rate_) {
      throw SpeakingError("The speech engine changed its sample rate in the middle of a text", false);
    }
    // The incoming span is read-only, so it is copied into a member buffer for ApplyVolume to
    // scale; the member vectors keep their capacity from block to block.
    scaled_.assign(samples.begin(), samples.end());
    ApplyVolume(scaled_, volume);
    if (!resampler_) {
      out_(scaled_);
      return;
    }
    converted_.clear();
    resampler_->Push(scaled_, converted_);
    out_(converted_);
  }

  void Finish() {
    // Without a resampler every sample was already passed on in Push, so there is nothing left to
    // flush.
    if (!resampler_) return;
    converted_.clear();
    resampler_->Finish(converted_);
    out_(converted_);
  }

 private:
  std::function<void(std::span<const std::int16_t>)> out_;
  int rate_ = 0;
  std::unique_ptr<Resampler> resampler_;
  std::vector<std::int16_t> scaled_;
  std::vector<std::int16_t> converted_;
};

}  // namespace

void ApplyVolume(std::span<std::int16_t> samples, int volume) {
  const int v = std::clamp(volume, 0, 100);
  if (v == 100) return;
  // Integer division truncates toward zero: at volume 50 a sample of 1000 becomes 500 and one of
  // -3 becomes -1.
  for (std::int16_t& s : samples) s = static_cast<std::int16_t>(s * v / 100);
}

std::size_t StreamingEngine::VoicePosition(const SpeechSettings& settings,
                                           std::string_view engine_name) const {
  // -1 stands for the first voice; with no voices installed even that index is out of range and
  // throws.
  const int index = settings.voice_index == -1 ? 0 : settings.voice_index;
  if (index < 0 || static_cast<std::size_t>(index) >= Voices().size()) {
    throw Error("Cannot select voice " + std::to_string(settings.voice_index) + ": only " +
                std::to_string(Voices().size()) + " " + std::string(engine_name) +
                " voices are installed");
  }
  return static_cast<std::size_t>(index);
}

void StreamingEngine::SpeakToWav(std::string_view text, const std::string& wav_path,
                                 const SpeechSettings& settings) {
  WavWriter wav(wav_path, kWavRate);
  SpeakInto(text, wav, settings);
  wav.Finish();
}

void StreamingEngine::SpeakInto(std::string_view text, WavWriter& wav,
                                const SpeechSettings& settings) {
  // Called only for its check, so a bad voice index throws before any sample reaches the writer.
  VoicePosition(settings, Voices().empty() ? "" : Voices().front().engine);
  RateConverter converter([&wav](std::span<const std::int16_t> s) { wav.Append(s); });
  Synthesize(text, settings, [&](int rate, std::span<const std::int16_t> samples) {
    converter.Push(rate, samples, settings.volume);
  });
  converter.Finish();
}

void StreamingEngine::SpeakAloud(std::string_view text, const SpeechSettings& settings) {
  VoicePosition(settings, Voices().empty() ? "" : Voices().front().engine);
  std::vector<std::int16_t> all;
  RateConverter converter(
      [&all](std::span<const std::int16_t> s) { all.insert(all.end(), s.begin(), s.end()); });
  Synthesize(text, settings, [&](int rate, std::span<const std::int16_t> samples) {
    converter.Push(rate, samples, settings.volume);
  });
  converter.Finish();
  // Text that yields no samples plays nothing and reports no error.
  if (all.empty()) return;
  // Flite's audio output plays any wave it is given.
  cst_wave* wave = new_wave();
  cst_wave_resize(wave, static_cast<int>(all.size()), 1);
  cst_wave_set_sample_rate(wave, kWavRate);
  std::copy(all.begin(), all.end(), wave->samples);
  const int played = play_wave(wave);
  delete_wave(wave);
  // The wave is deleted before this check, so a failed playback still frees it before throwing.
  if (played != 0) {
    throw SpeakingError("Cannot play the speech: no audio output device",
                        SpeakingError::Cause::kNoAudioOutput);
  }
}

}  // namespace talvorin

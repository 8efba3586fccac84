/*
 * Runs Flite's built-in English voices as SpeechEngine objects that share one process-wide
 * FliteLibrary. OpenFliteEngine registers the voices once through call_once, keeping any failure
 * for every later open, and each FliteEngine only holds a reference to that library. Every
 * speaking call takes the library's speaking mutex without waiting and sets the chosen voice's
 * duration stretch in Configure. It then synthesises the text sentence by sentence: SpeakInto
 * scales, resamples when needed and appends each sentence to a WavWriter, while SpeakAloud scales
 * the wave in place and plays it.
 */
#include "speech/flite_engine.h"

#include <flite/flite.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "speech/resampler.h"
#include "speech/sentences.h"
#include "speech/speech_rate.h"
#include "speech/streaming_engine.h"
#include "core/wav_writer.h"

extern "C" {
// Each takes a voice directory, here always null, and returns the voice or null.
cst_voice* register_cmu_us_slt(const char* voxdir);
cst_voice* register_cmu_us_rms(const char* voxdir);
cst_voice* register_cmu_us_awb(const char* voxdir);
cst_voice* register_cmu_us_kal16(const char* voxdir);
}

namespace talvorin {
namespace {

// Rate of every WAV this engine writes; Flite's own rate is resampled to it when the two differ.
constexpr int kSampleRate = 22050;

struct FliteVoice {
  VoiceInfo info;
  cst_voice* voice;
  double own_stretch;  // the voice's duration stretch before ours
};

// The library's process-wide voices, and the lock that lets one call at a
// time change a voice's settings and speak with it.
struct FliteLibrary {
  // With failure, makes registration a one-time attempt: an error is kept and rethrown by every
  // later open rather than retried.
  std::once_flag once;
  std::exception_ptr failure;
  std::vector<FliteVoice> voices;
  // Same order and length as voices, so Voices() can return a reference that lasts as long as the
  // process.
  std::vector<VoiceInfo> infos;
  // Shared by all engine objects, since they speak with the same cst_voice objects and change
  // their features.
  std::mutex speaking;
};

FliteLibrary& TheLibrary() {
  static FliteLibrary library;
  return library;
}

void RegisterVoices(FliteLibrary& library) {
  flite_init();
  struct Known {
    cst_voice* (*register_voice)(const char*);
    const char* name;
    const char* description;
    const char* language;
  };
  // rms first: of Flite's voices listeners understand it best, so it is the
  // default English voice.
  const Known known[] = {
      {register_cmu_us_rms, "flite-rms", "English (US), male (Flite rms)", "en-us"},
      {register_cmu_us_slt, "flite-slt", "English (US), female (Flite slt)", "en-us"},
      {register_cmu_us_awb, "flite-awb", "English (Scotland), male (Flite awb)", "en-gb-scotland"},
      {register_cmu_us_kal16, "flite-kal16", "English (US), male (Flite kal16)", "en-us"},
  };
  for (const Known& k : known) {
    // A voice whose registration returns null is skipped, so voice indexes count only the voices
    // that came up.
    cst_voice* voice = k.register_voice(nullptr);
    if (voice == nullptr) continue;
    // Read once, before any rate is applied; a missing feature reads as 1.0, and a non-positive
    // value is stored as 1.0.
    const double stretch = flite_get_param_float(voice->features, "duration_stretch", 1.0);
    VoiceInfo info{k.name, k.description, "flite", k.language};
    library.voices.push_back({info, voice, stretch > 0 ? stretch : 1.0});
    library.infos.push_back(info);
  }
  if (library.voices.empty()) throw Error("Cannot start the Flite speech engine: it has no voices");
}

struct UtteranceDeleter {
  void operator()(cst_utterance* u) const { delete_utterance(u); }
};
using Utterance = std::unique_ptr<cst_utterance, UtteranceDeleter>;

class FliteEngine final : public SpeechEngine {
 public:
  explicit FliteEngine(FliteLibrary& library) : library_(library) {}

  const std::vector<VoiceInfo>& Voices() const override { return library_.infos; }

  void SpeakToWav(std::string_view text, const std::string& wav_path,
                  const SpeechSettings& settings) override {
    WavWriter wav(wav_path, kSampleRate);
    SpeakInto(text, wav, settings);
    wav.Finish();
  }

  void SpeakInto(std::string_view text, WavWriter& wav, const SpeechSettings& settings) override {
    // Held until the whole text is written, because Configure changes the shared voice's features.
    std::unique_lock lock = Lock();
    const FliteVoice& voice = Configure(settings);
    // Flite's clustergen voices draw their noise from rand(): starting each
    // text from the C library's initial seed makes the same text give the
    // same samples whatever was spoken before.
    std::srand(1);
    // Created from the first non-empty sentence's rate, and only when that rate differs from
    // kSampleRate; input_rate then pins the rate for the rest of the text.
    std::unique_ptr<Resampler> resampler;
    int input_rate = 0;
    std::vector<std::int16_t> out;
    for (std::string_view sentence : SplitSentences(text, kFliteSentenceBytes)) {
      // Sentences of only whitespace are not synthesised.
      if (sentence.find_first_not_of(" \t\r\n\v") == std::string_view::npos) continue;
      Utterance utterance(flite_synth_text(std::string(sentence).c_str(), voice.voice));
      const cst_wave* wave = utterance ? utt_wave(utterance.get()) : nullptr;
      if (wave == nullptr || wave->num_samples <= 0) continue;
      if (resampler == nullptr) {
        input_rate = wave->sample_rate;
        if (input_rate != kSampleRate) resampler = std::make_unique<Resampler>(input_rate, kSampleRate);
      } else if (wave->sample_rate != input_rate) {
        throw SpeakingError("Flite changed its sample rate in the middle of a text", false);
      }
      std::vector<std::int16_t> scaled = Scaled(wave, settings.volume);
      // out is reused for each sentence and cleared first, so only this sentence's resampled
      // samples are appended.
      out.clear();
      if (resampler) {
        resampler->Push(scaled, out);
        wav.Append(out);
      } else {
        wav.Append(scaled);
      }
    }
    // Flushes the samples the resampler still holds after the last sentence.
    if (resampler) {
      out.clear();
      resampler->Finish(out);
      wav.Append(out);
    }
  }

  void SpeakAloud(std::string_view text, const SpeechSettings& settings) override {
    std::unique_lock lock = Lock();
    const FliteVoice& voice = Configure(settings);
    // Plays each sentence at Flite's own sample rate as soon as it is synthesised; nothing is
    // resampled or reseeded here.
    for (std::string_view sentence : SplitSentences(text, kFliteSentenceBytes)) {
      Utterance utterance(flite_synth_text(std::string(sentence).c_str(), voice.voice));
      cst_wave* wave = utterance ? utt_wave(utterance.get()) : nullptr;
      if (wave == nullptr || wave->num_samples <= 0) continue;
      const std::vector<std::int16_t> scaled = Scaled(wave, settings.volume);
      // The scaled samples overwrite the wave's own buffer, which has the same length, so
      // play_wave plays them.
      std::copy(scaled.begin(), scaled.end(), wave->samples);
      if (play_wave(wave) != 0) {
        throw SpeakingError("Cannot play the speech: no audio output device",
                            SpeakingError::Cause::kNoAudioOutput);
      }
    }
  }

 private:
  std::unique_lock<std::mutex> Lock() {
    // try_to_lock makes a second call fail at once with SpeakingError instead of waiting for the
    // first.
    std::unique_lock lock(library_.speaking, std::try_to_lock);
    if (!lock.owns_lock()) throw SpeakingError("The Flite speech engine is already speaking", false);
    return lock;
  }

  const FliteVoice& Configure(const SpeechSettings& settings) {
    // -1 selects the first registered voice.
    const int index = settings.voice_index == -1 ? 0 : settings.voice_index;
    if (index < 0 || static_cast<std::size_t>(index) >= library_.voices.size()) {
      throw Error("Cannot select voice " + std::to_string(settings.voice_index) + ": only " +
                  std::to_string(library_.voices.size()) + " Flite voices are installed");
    }
    const FliteVoice& voice = library_.voices[static_cast<std::size_t>(index)];
    // Set on the shared voice on every call, so the stretch always reflects this call's rate.
    flite_feat_set_float(voice.voice->features, "duration_stretch",
                         static_cast<float>(FliteDurationStretch(settings.rate, voice.own_stretch)));
    return voice;
  }

  // The wave's samples times volume / 100 (0..100).
  static std::vector<std::int16_t> Scaled(const cst_wave* wave, int volume) {
    // Copies the samples so Flite's wave is untouched until SpeakAloud chooses to overwrite it.
    std::vector<std::int16_t> out(wave->samples, wave->samples + wave->num_samples);
    ApplyVolume(out, volume);
    return out;
  }

  FliteLibrary& library_;
};

}  // namespace

// Dividing by the speed factor turns faster speech into a smaller stretch, scaled by the voice's
// own stretch.
double FliteDurationStretch(int rate, double voice_stretch) {
  return voice_stretch / SpeedFactor(rate);
}

std::unique_ptr<SpeechEngine> OpenFliteEngine() {
  FliteLibrary& library = TheLibrary();
  // An exception is caught and stored so that call_once completes normally and later opens rethrow
  // it instead of registering again.
  std::call_once(library.once, [&library] {
    try {
      RegisterVoices(library);
    } catch (...) {
      library.failure = std::current_exception();
    }
  });
  if (library.failure) std::rethrow_exception(library.failure);
  // Every engine refers to the same library, and only the speaking mutex keeps two of them from
  // speaking at once.
  return std::make_unique<FliteEngine>(library);
}

}  // namespace talvorin

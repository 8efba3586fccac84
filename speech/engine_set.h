// All speech engines of this machine behind one voice collection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/speech_engine.h"

namespace talvorin {

// The voices of `engines` in one list, and speaking by the position in it.
// The engines come in the order of their names ("rhvoice", "flite", "pico",
// "espeak-ng" for an English `locale` (see LanguageTagsForLocale);
// "espeak-ng", "pico", "flite", "rhvoice" for any other), each with its
// voices in its own order. The default voice of the locale's language leads
// the list where one is installed (RHVoice bdl for English, Pico's for
// German, French, Spanish and Italian); otherwise the first engine's first
// voice does (Flite's first is flite-rms, the clearest of its voices). Engines that are null or have no voices are left out.
class EngineSet final : public SpeechEngine {
 public:
  EngineSet(std::vector<std::unique_ptr<SpeechEngine>> engines, std::string_view locale);
  EngineSet(std::unique_ptr<SpeechEngine> espeak, std::unique_ptr<SpeechEngine> flite,
            std::string_view locale);

  const std::vector<VoiceInfo>& Voices() const override { return voices_; }
  void SpeakToWav(std::string_view text, const std::string& wav_path,
                  const SpeechSettings& settings) override;
  void SpeakInto(std::string_view text, WavWriter& wav, const SpeechSettings& settings) override;
  void SpeakAloud(std::string_view text, const SpeechSettings& settings) override;

 private:
  struct Place {
    SpeechEngine* engine;
    int index;  // the voice's position in its own engine
  };
  // The engine and its own settings for `settings`; voice -1 is voice 0.
  std::pair<SpeechEngine*, SpeechSettings> Route(const SpeechSettings& settings) const;

  std::vector<std::unique_ptr<SpeechEngine>> engines_;
  std::vector<VoiceInfo> voices_;
  std::vector<Place> places_;
};

// espeak-ng, Flite and, where installed, RHVoice and Pico, ordered for
// `order_locale` (empty: the user's locale; see VoiceOrderLocale). An engine
// that cannot be started is left out; throws talvorin::Error naming both
// reasons when neither espeak-ng nor Flite starts.
std::unique_ptr<SpeechEngine> OpenSpeechEngines(std::string_view order_locale = {});

// The engine holding the voice `choice` names (as FindVoice reads it in the
// list OpenSpeechEngines(order_locale) gives) and that voice's position in it; none
// when there is no such voice. Only what the choice needs is opened: a
// name, or a position before espeak-ng's voices where they come last, tries
// no other espeak-ng voice; any other position opens the whole list. Throws
// talvorin::Error when neither espeak-ng nor Flite starts.
struct EngineForVoice {
  std::unique_ptr<SpeechEngine> engine;
  int index = 0;
};
std::optional<EngineForVoice> OpenSpeechEngineForVoice(std::string_view choice,
                                                      std::string_view order_locale = {});

// True when the locale's language is English ("C" and "POSIX" count as
// English).
bool IsEnglishLocale(std::string_view locale);

// Position of the voice `choice` names: a decimal index, a voice name or
// description (ASCII letters compared without case), or a language code or
// tag ("en", "en-us", "pt_BR"): the first voice of that language, else the
// first of a regional variant of it ("en" finds "en-us"), else, for a tag
// with a region, the first of its language ("de-at" finds "de"). None when
// nothing matches or the index is out of range.
std::optional<int> FindVoice(const std::vector<VoiceInfo>& voices, std::string_view choice);
// The language part of FindVoice alone.
std::optional<int> FindVoiceOfLanguage(const std::vector<VoiceInfo>& voices,
                                       std::string_view choice);
// The voice for text in `language` (a tag such as "de-DE"; empty: the
// language of the user's locale): FindVoiceOfLanguage's, else voice 0.
int VoiceForLanguage(const std::vector<VoiceInfo>& voices, std::string_view language);

}  // namespace talvorin

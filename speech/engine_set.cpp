#include "speech/engine_set.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "speech/espeak_engine.h"
#include "speech/flite_engine.h"
#include "util/error.h"

namespace talvorin {

bool IsEnglishVoice(const VoiceInfo& voice) {
  return voice.language == "en" || voice.language.starts_with("en-");
}

bool IsEnglishLocale(std::string_view locale) {
  const std::vector<std::string> tags = LanguageTagsForLocale(locale);
  return !tags.empty() && (tags.front() == "en" || tags.front().starts_with("en-"));
}

EngineSet::EngineSet(std::unique_ptr<SpeechEngine> espeak, std::unique_ptr<SpeechEngine> flite,
                     std::string_view locale)
    : espeak_(std::move(espeak)), flite_(std::move(flite)) {
  auto add = [this](SpeechEngine* engine) {
    if (engine == nullptr) return;
    const auto& voices = engine->Voices();
    for (std::size_t i = 0; i < voices.size(); ++i) {
      voices_.push_back(voices[i]);
      places_.push_back({engine, static_cast<int>(i)});
    }
  };
  if (IsEnglishLocale(locale)) {
    add(flite_.get());
    add(espeak_.get());
  } else {
    add(espeak_.get());
    add(flite_.get());
  }
}

std::pair<SpeechEngine*, SpeechSettings> EngineSet::Route(const SpeechSettings& settings) const {
  if (voices_.empty()) throw SpeakingError("No speech engine voice is installed", false);
  const int index = settings.voice_index == -1 ? 0 : settings.voice_index;
  if (index < 0 || static_cast<std::size_t>(index) >= voices_.size()) {
    throw Error("Cannot select voice " + std::to_string(settings.voice_index) + ": only " +
                std::to_string(voices_.size()) + " voices are installed");
  }
  const Place& place = places_[static_cast<std::size_t>(index)];
  SpeechSettings own = settings;
  own.voice_index = place.index;
  return {place.engine, own};
}

void EngineSet::SpeakToWav(std::string_view text, const std::string& wav_path,
                           const SpeechSettings& settings) {
  const auto [engine, own] = Route(settings);
  engine->SpeakToWav(text, wav_path, own);
}

void EngineSet::SpeakAloud(std::string_view text, const SpeechSettings& settings,
                           EventPump& pump) {
  const auto [engine, own] = Route(settings);
  engine->SpeakAloud(text, own, pump);
}

std::unique_ptr<SpeechEngine> OpenSpeechEngines() {
  std::unique_ptr<SpeechEngine> espeak;
  std::unique_ptr<SpeechEngine> flite;
  std::string espeak_failure;
  std::string flite_failure;
  try {
    espeak = OpenEspeakEngine();
  } catch (const std::exception& e) {
    espeak_failure = e.what();
  }
  try {
    flite = OpenFliteEngine();
  } catch (const std::exception& e) {
    flite_failure = e.what();
  }
  if (!espeak && !flite) throw Error(espeak_failure + "; " + flite_failure);
  return std::make_unique<EngineSet>(std::move(espeak), std::move(flite), VoiceOrderLocale());
}

std::optional<EngineForVoice> OpenSpeechEngineForVoice(std::string_view choice) {
  if (choice.empty()) return std::nullopt;
  const std::string locale = VoiceOrderLocale();
  const bool flite_first = IsEnglishLocale(locale);
  int number = 0;
  const auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), number);
  const bool is_number = !choice.empty() && ec == std::errc() && end == choice.data() + choice.size();
  std::string failures;
  int failed = 0;
  auto open_flite = [&]() -> std::unique_ptr<SpeechEngine> {
    try {
      return OpenFliteEngine();
    } catch (const std::exception& e) {
      failures += std::string(failures.empty() ? "" : "; ") + e.what();
      ++failed;
      return nullptr;
    }
  };
  if (is_number && flite_first) {
    if (auto flite = open_flite()) {
      if (number >= 0 && number < static_cast<int>(flite->Voices().size())) {
        return EngineForVoice{std::make_unique<EngineSet>(nullptr, std::move(flite), locale),
                              number};
      }
    }
  }
  if (is_number) {
    std::unique_ptr<SpeechEngine> all = OpenSpeechEngines();
    const std::optional<int> index = FindVoice(all->Voices(), choice);
    if (!index) return std::nullopt;
    return EngineForVoice{std::move(all), *index};
  }
  auto from_flite = [&]() -> std::optional<EngineForVoice> {
    auto flite = open_flite();
    if (!flite) return std::nullopt;
    const std::optional<int> index = FindVoice(flite->Voices(), choice);
    if (!index) return std::nullopt;
    return EngineForVoice{std::make_unique<EngineSet>(nullptr, std::move(flite), locale), *index};
  };
  auto from_espeak = [&]() -> std::optional<EngineForVoice> {
    std::unique_ptr<SpeechEngine> espeak;
    try {
      espeak = OpenEspeakEngine(choice);
    } catch (const std::exception& e) {
      failures += std::string(failures.empty() ? "" : "; ") + e.what();
      ++failed;
      return std::nullopt;
    }
    if (espeak->Voices().empty()) return std::nullopt;
    return EngineForVoice{std::make_unique<EngineSet>(std::move(espeak), nullptr, locale), 0};
  };
  std::optional<EngineForVoice> found = flite_first ? from_flite() : from_espeak();
  if (!found) found = flite_first ? from_espeak() : from_flite();
  // Both engines failed to start: as OpenSpeechEngines() says so.
  if (!found && failed == 2) throw Error(failures);
  // A language code names no voice by itself: the whole list is looked at.
  const bool tag_like =
      choice.size() <= 16 && std::all_of(choice.begin(), choice.end(), [](char c) {
        return c == '-' || c == '_' || std::isalpha(static_cast<unsigned char>(c)) != 0;
      });
  if (!found && tag_like) {
    std::unique_ptr<SpeechEngine> all = OpenSpeechEngines();
    if (const std::optional<int> index = FindVoiceOfLanguage(all->Voices(), choice)) {
      found = EngineForVoice{std::move(all), *index};
    }
  }
  return found;
}

std::optional<int> FindVoice(const std::vector<VoiceInfo>& voices, std::string_view choice) {
  int index = 0;
  const auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), index);
  if (!choice.empty() && ec == std::errc() && end == choice.data() + choice.size()) {
    if (index >= 0 && index < static_cast<int>(voices.size())) return index;
    return std::nullopt;
  }
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (same(voices[i].name, choice) || same(voices[i].description, choice)) {
      return static_cast<int>(i);
    }
  }
  return FindVoiceOfLanguage(voices, choice);
}

std::optional<int> FindVoiceOfLanguage(const std::vector<VoiceInfo>& voices,
                                       std::string_view choice) {
  std::string tag;
  for (const char c : choice) {
    if (c != '_' && c != '-' && std::isalpha(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
    tag += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (tag.empty()) return std::nullopt;
  const auto first = [&voices](const auto& matches) -> std::optional<int> {
    for (std::size_t i = 0; i < voices.size(); ++i) {
      if (matches(voices[i].language)) return static_cast<int>(i);
    }
    return std::nullopt;
  };
  if (auto found = first([&](const std::string& l) { return l == tag; })) return found;
  if (auto found = first([&](const std::string& l) { return l.starts_with(tag + "-"); })) {
    return found;
  }
  const std::size_t dash = tag.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  const std::string language = tag.substr(0, dash);
  return first([&](const std::string& l) { return l == language; });
}

}  // namespace talvorin

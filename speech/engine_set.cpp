/*
 * Gathers the voices of several speech engines into one ordered list and sends each speak call to
 * the engine that owns the chosen voice. The constructor drops engines that are null or have no
 * voices, and sorts the rest by an engine-name order picked by the locale. It then flattens their
 * voices into voices_, with a matching places_ entry (engine, own index) for each, and moves the
 * locale language's preferred voice to the front. Route maps a list position back to that engine
 * and index, and the Speak methods forward through it. The opening and Find functions turn a
 * user's choice (number, name, description or language tag) into an engine and a position.
 */
#include "speech/engine_set.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <span>

#include "speech/espeak_engine.h"
#include "speech/flite_engine.h"
#include "speech/pico_engine.h"
#include "speech/rhvoice_engine.h"
#include "util/error.h"

namespace talvorin {

bool IsEnglishVoice(const VoiceInfo& voice) {
  // Matches "en" exactly or any tag starting with "en-"; "eng" does not match.
  return voice.language == "en" || voice.language.starts_with("en-");
}

bool IsEnglishLocale(std::string_view locale) {
  const std::vector<std::string> tags = LanguageTagsForLocale(locale);
  // Only the first tag of the locale counts; no tags means not English.
  return !tags.empty() && (tags.front() == "en" || tags.front().starts_with("en-"));
}

namespace {

// The engines' order in the voice list, for an English locale and for any
// other.
constexpr std::string_view kEnglishEngineOrder[] = {"rhvoice", "flite", "pico", "espeak-ng"};
// An engine name in neither order ranks after all four, since find returns the end (rank 4).
constexpr std::string_view kOtherEngineOrder[] = {"espeak-ng", "pico", "flite", "rhvoice"};

// The default voice of a language, best first: the first one installed
// leads the voice list of a locale of that language.
struct PreferredVoice {
  std::string_view language;
  std::string_view voice;
};
// Checked in order; the constructor stops at the first entry of the locale's language whose voice
// is installed.
constexpr PreferredVoice kPreferredVoices[] = {
    {"en", "rhvoice-bdl"},
    {"de", "pico-de-DE"},
    {"fr", "pico-fr-FR"},
    {"es", "pico-es-ES"},
    {"it", "pico-it-IT"},
};

// The primary language of `locale`: "de" for "de_AT.UTF-8@euro".
std::string LocaleLanguage(std::string_view locale) {
  const std::vector<std::string> tags = LanguageTagsForLocale(locale);
  // A locale with no tags is treated as English.
  if (tags.empty()) return "en";
  // With no dash, find gives npos and substr keeps the whole tag: "en-US" -> "en", "de" -> "de".
  return tags.front().substr(0, tags.front().find('-'));
}

// Either engine may be null; the main constructor then leaves it out.
std::vector<std::unique_ptr<SpeechEngine>> Pair(std::unique_ptr<SpeechEngine> a,
                                                std::unique_ptr<SpeechEngine> b) {
  std::vector<std::unique_ptr<SpeechEngine>> engines;
  engines.push_back(std::move(a));
  engines.push_back(std::move(b));
  return engines;
}

}  // namespace

EngineSet::EngineSet(std::unique_ptr<SpeechEngine> espeak, std::unique_ptr<SpeechEngine> flite,
                     std::string_view locale)
    : EngineSet(Pair(std::move(espeak), std::move(flite)), locale) {}

EngineSet::EngineSet(std::vector<std::unique_ptr<SpeechEngine>> engines, std::string_view locale) {
  for (auto& engine : engines) {
    // Only engines with at least one voice are kept, which rank relies on when it reads
    // Voices().front().
    if (engine != nullptr && !engine->Voices().empty()) engines_.push_back(std::move(engine));
  }
  const std::span<const std::string_view> order =
      IsEnglishLocale(locale) ? std::span<const std::string_view>(kEnglishEngineOrder)
                              : std::span<const std::string_view>(kOtherEngineOrder);
  auto rank = [&order](const std::unique_ptr<SpeechEngine>& engine) {
    // Ranks by the engine name of the engine's first voice; with the English order a "pico" engine
    // ranks 2.
    return std::find(order.begin(), order.end(), engine->Voices().front().engine) - order.begin();
  };
  // A stable sort keeps engines of equal rank, such as unknown names, in the order given.
  std::stable_sort(engines_.begin(), engines_.end(),
                   [&rank](const auto& a, const auto& b) { return rank(a) < rank(b); });
  for (const auto& engine : engines_) {
    const auto& voices = engine->Voices();
    for (std::size_t i = 0; i < voices.size(); ++i) {
      voices_.push_back(voices[i]);
      // voices_ and places_ grow together, so entry i of one always belongs to entry i of the
      // other.
      places_.push_back({engine.get(), static_cast<int>(i)});
    }
  }
  const std::string language = LocaleLanguage(locale);
  for (const PreferredVoice& preferred : kPreferredVoices) {
    if (preferred.language != language) continue;
    const auto found = std::find_if(voices_.begin(), voices_.end(),
                                    [&](const VoiceInfo& v) { return v.name == preferred.voice; });
    if (found == voices_.end()) continue;
    const auto at = found - voices_.begin();
    // Moves the found voice to the front and shifts the voices before it back by one (A,B,C with C
    // found gives C,A,B). The same rotation on places_ keeps both lists aligned.
    std::rotate(voices_.begin(), found, found + 1);
    std::rotate(places_.begin(), places_.begin() + at, places_.begin() + at + 1);
    break;
  }
}

std::pair<SpeechEngine*, SpeechSettings> EngineSet::Route(const SpeechSettings& settings) const {
  if (voices_.empty()) throw SpeakingError("No speech engine voice is installed", false);
  // Only -1 stands for voice 0; any other negative index, or one past the end, throws Error naming
  // the requested index and the voice count.
  const int index = settings.voice_index == -1 ? 0 : settings.voice_index;
  if (index < 0 || static_cast<std::size_t>(index) >= voices_.size()) {
    throw Error("Cannot select voice " + std::to_string(settings.voice_index) + ": only " +
                std::to_string(voices_.size()) + " voices are installed");
  }
  const Place& place = places_[static_cast<std::size_t>(index)];
  // A copy with voice_index replaced by the engine's own index. With engines of 3 and 4 voices and
  // no voice moved, list index 5 reaches the second engine as its voice 2.
  SpeechSettings own = settings;
  own.voice_index = place.index;
  return {place.engine, own};
}

void EngineSet::SpeakToWav(std::string_view text, const std::string& wav_path,
                           const SpeechSettings& settings) {
  const auto [engine, own] = Route(settings);
  engine->SpeakToWav(text, wav_path, own);
}

void EngineSet::SpeakInto(std::string_view text, WavWriter& wav, const SpeechSettings& settings) {
  const auto [engine, own] = Route(settings);
  engine->SpeakInto(text, wav, own);
}

void EngineSet::SpeakAloud(std::string_view text, const SpeechSettings& settings) {
  const auto [engine, own] = Route(settings);
  engine->SpeakAloud(text, own);
}

std::unique_ptr<SpeechEngine> OpenSpeechEngines(std::string_view order_locale) {
  const std::string locale = VoiceOrderLocale(order_locale);
  std::vector<std::unique_ptr<SpeechEngine>> engines;
  std::string failures;
  // espeak-ng is opened first, then Flite; a failure of one does not stop the other.
  const std::function<std::unique_ptr<SpeechEngine>()> opens[] = {
      [&locale] { return OpenEspeakEngine({}, locale); }, [] { return OpenFliteEngine(); }};
  for (const auto& open : opens) {
    try {
      engines.push_back(open());
    } catch (const std::exception& e) {
      failures += std::string(failures.empty() ? "" : "; ") + e.what();
    }
  }
  // Error is thrown only when both fail, its message joining both reasons with "; ".
  if (engines.empty()) throw Error(failures);
  // RHVoice and Pico are added without a try; EngineSet leaves them out if they are null or have
  // no voices.
  engines.push_back(OpenRhvoiceEngine());
  engines.push_back(OpenPicoEngine());
  return std::make_unique<EngineSet>(std::move(engines), locale);
}

std::optional<EngineForVoice> OpenSpeechEngineForVoice(std::string_view choice,
                                                      std::string_view order_locale) {
  // An empty choice opens nothing.
  if (choice.empty()) return std::nullopt;
  const std::string locale = VoiceOrderLocale(order_locale);
  const bool english = IsEnglishLocale(locale);
  int number = 0;
  const auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), number);
  // A number only when the whole string parses as an int: "3a" is not a number.
  const bool is_number = ec == std::errc() && end == choice.data() + choice.size();
  std::string failures;
  // Counts start failures of espeak-ng and Flite, the only callers of failure(); each is opened at
  // most once on this path, so it reaches at most 2.
  int failed = 0;
  auto failure = [&](const std::exception& e) {
    failures += std::string(failures.empty() ? "" : "; ") + e.what();
    ++failed;
  };
  // Takes the set only when FindVoice finds the choice in its list; otherwise the set is dropped.
  auto in = [choice](std::unique_ptr<SpeechEngine> set) -> std::optional<EngineForVoice> {
    const std::optional<int> index = FindVoice(set->Voices(), choice);
    if (!index) return std::nullopt;
    return EngineForVoice{std::move(set), *index};
  };
  // Every engine but espeak-ng, which tries each of its voices as it opens.
  auto open_quick = [&]() -> std::unique_ptr<SpeechEngine> {
    std::vector<std::unique_ptr<SpeechEngine>> quick;
    try {
      quick.push_back(OpenFliteEngine());
    } catch (const std::exception& e) {
      failure(e);
    }
    quick.push_back(OpenRhvoiceEngine());
    quick.push_back(OpenPicoEngine());
    return std::make_unique<EngineSet>(std::move(quick), locale);
  };
  if (is_number) {
    // espeak-ng's voices come last for an English locale.
    if (english) {
      std::unique_ptr<SpeechEngine> quick = open_quick();
      // For an English locale these voices come before espeak-ng's in the full list, so a number
      // below their count names the same voice there. With 10 quick voices, "4" is answered here
      // and "12" opens everything.
      if (number >= 0 && number < static_cast<int>(quick->Voices().size())) return in(std::move(quick));
    }
    // A non-English locale or an out-of-range number opens the full list; a number past its end
    // gives none.
    return in(OpenSpeechEngines(locale));
  }
  auto from_espeak = [&]() -> std::optional<EngineForVoice> {
    std::unique_ptr<SpeechEngine> espeak;
    try {
      espeak = OpenEspeakEngine(choice, locale);
    } catch (const std::exception& e) {
      failure(e);
      return std::nullopt;
    }
    if (espeak->Voices().empty()) return std::nullopt;
    // A set of espeak-ng alone, with a null Flite, and its voice 0.
    return EngineForVoice{std::make_unique<EngineSet>(std::move(espeak), nullptr, locale), 0};
  };
  // The family that comes first for the locale is tried first; the other is tried only when the
  // first finds nothing.
  std::optional<EngineForVoice> found = english ? in(open_quick()) : from_espeak();
  if (!found) found = english ? from_espeak() : in(open_quick());
  // Both espeak-ng and Flite failed to start: as OpenSpeechEngines() says so.
  if (!found && failed == 2) throw Error(failures);
  // A language code names no voice by itself: the whole list is looked at.
  const bool tag_like =
      choice.size() <= 16 && std::all_of(choice.begin(), choice.end(), [](char c) {
        return c == '-' || c == '_' || std::isalpha(static_cast<unsigned char>(c)) != 0;
      });
  if (!found && tag_like) {
    // Opens every engine again so that a language tag can match a voice of any engine; finding
    // none leaves the result empty.
    std::unique_ptr<SpeechEngine> all = OpenSpeechEngines(locale);
    if (const std::optional<int> index = FindVoiceOfLanguage(all->Voices(), choice)) {
      found = EngineForVoice{std::move(all), *index};
    }
  }
  return found;
}

std::optional<int> FindVoice(const std::vector<VoiceInfo>& voices, std::string_view choice) {
  int index = 0;
  const auto [end, ec] = std::from_chars(choice.data(), choice.data() + choice.size(), index);
  // A whole-string decimal is only ever an index: an out-of-range number gives none, and names are
  // not tried.
  if (!choice.empty() && ec == std::errc() && end == choice.data() + choice.size()) {
    if (index >= 0 && index < static_cast<int>(voices.size())) return index;
    return std::nullopt;
  }
  // Equal length and equal bytes after ASCII tolower; non-ASCII letters must match exactly.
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
    // Any character other than a letter, '-' or '_' rejects the whole choice, so "en us" or "en1"
    // finds nothing.
    if (c != '_' && c != '-' && std::isalpha(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
    // "pt_BR" becomes "pt-br"; voice language tags are compared as they stand.
    tag += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (tag.empty()) return std::nullopt;
  const auto first = [&voices](const auto& matches) -> std::optional<int> {
    for (std::size_t i = 0; i < voices.size(); ++i) {
      if (matches(voices[i].language)) return static_cast<int>(i);
    }
    return std::nullopt;
  };
  // Three passes in order: the exact tag, then a regional variant ("en" finds "en-us"), then the
  // tag's language alone ("de-at" finds "de").
  if (auto found = first([&](const std::string& l) { return l == tag; })) return found;
  if (auto found = first([&](const std::string& l) { return l.starts_with(tag + "-"); })) {
    return found;
  }
  const std::size_t dash = tag.find('-');
  // A tag with no dash, or one starting with a dash, has no language part to try.
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  const std::string language = tag.substr(0, dash);
  return first([&](const std::string& l) { return l == language; });
}

int VoiceForLanguage(const std::vector<VoiceInfo>& voices, std::string_view language) {
  std::string wanted(language);
  if (wanted.empty()) {
    const std::vector<std::string> tags = LanguageTagsForLocale(CurrentLocaleName());
    // Whatever the locale's first tag is, it is only a fallback; with no tags wanted stays empty,
    // nothing matches and voice 0 is returned.
    if (!tags.empty()) wanted = tags.front();
  }
  return FindVoiceOfLanguage(voices, wanted).value_or(0);
}

}  // namespace talvorin

// The Flite engine, the engines behind one voice collection, the shared rate
// curve and the sentence cutting, against the real libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech/chunking.h"
#include "speech/engine_set.h"
#include "speech/espeak_engine.h"
#include "speech/flite_engine.h"
#include "speech/pico_engine.h"
#include "speech/rhvoice_engine.h"
#include "speech/save_to_wav.h"
#include "speech/sentences.h"
#include "speech/speech_rate.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/files.h"
#include "util/error.h"

namespace talvorin {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

// The samples of a 22,050 Hz 16-bit mono WAV file with a 44-byte header.
std::vector<std::int16_t> Samples(const std::string& path) {
  // The whole file is read as raw bytes. A file shorter than the 44-byte header is reported as a
  // failure and yields no samples, so callers get an empty vector rather than reading past the
  // end.
  const std::string b = ReadFile(path);
  EXPECT_GE(b.size(), 44u) << path;
  if (b.size() < 44) return {};
  // Reads four bytes as a little-endian unsigned number. The loop starts at the highest byte and
  // shifts left, so bytes 22 56 00 00 at offset 24 give 0x5622 = 22050.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  // In the WAV header, offset 24 holds the sample rate and offset 40 the data size. The data size
  // must equal every byte after the header, so a file with extra chunks fails here.
  EXPECT_EQ(u32(24), 22050u) << path;
  EXPECT_EQ(u32(40), b.size() - 44) << path;
  std::vector<std::int16_t> samples;
  // `i + 1 < b.size()` drops a trailing odd byte. Each pair is little-endian and then
  // reinterpreted as signed, so bytes 00 80 become 0x8000, which is -32768.
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(b[i]) |
                                                static_cast<unsigned char>(b[i + 1]) << 8));
  }
  return samples;
}

// Returns the largest absolute sample, or 0 for no samples. The cast to int comes before abs, so
// -32768 gives 32768 instead of overflowing a 16-bit value.
int Peak(const std::vector<std::int16_t>& samples) {
  int peak = 0;
  for (auto s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

// ---- the rate curve ----

TEST(SpeedCurve, EveryRateHasItsOwnSpeedAndTheAnchorsStay) {
  // Comparing each rate with the next for -10..9 covers all 21 slider positions. Strictly
  // increasing speed and words per minute means no two positions sound alike.
  for (int rate = -10; rate < 10; ++rate) {
    EXPECT_LT(SpeedFactor(rate), SpeedFactor(rate + 1)) << rate;
    EXPECT_LT(WordsPerMinuteForRate(rate), WordsPerMinuteForRate(rate + 1)) << rate;
  }
  EXPECT_DOUBLE_EQ(SpeedFactor(0), 1.0);
  EXPECT_EQ(WordsPerMinuteForRate(-3), 126);
  EXPECT_EQ(WordsPerMinuteForRate(-10), 80);
  EXPECT_EQ(WordsPerMinuteForRate(10), 440);
  // At rate 0 the stretch is the given base unchanged.
  EXPECT_DOUBLE_EQ(FliteDurationStretch(0, 1.1), 1.1);
  // With base 1.0, the stretch at each end is 175 over that end's words per minute: 175/80 ≈ 2.19
  // at -10, which is more than double the length, and 175/440 ≈ 0.40 at +10.
  EXPECT_NEAR(FliteDurationStretch(-10, 1.0), 175.0 / 80, 1e-9);
  EXPECT_NEAR(FliteDurationStretch(10, 1.0), 175.0 / 440, 1e-9);
}

// ---- sentences ----

TEST(SplitSentences, CutsAfterSentenceMarksAndWithinTheLimit) {
  // One input, its byte limit and the exact pieces expected, each keeping its trailing whitespace.
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> pieces;
  };
  // A mark followed by spaces cuts after the spaces. Dotted abbreviations and numbers such as
  // "e.g.p.m.x" and "3.14.next" stay whole. Over the limit, "aaaa bbbb cccc" cuts after the last
  // space within 10 bytes, and a text with no space is cut hard at 10 bytes.
  const std::vector<Case> cases = {
      {"", 100, {}},
      {"hello world", 100, {"hello world"}},
      {"one. two! three? four; five", 100, {"one. ", "two! ", "three? ", "four; ", "five"}},
      {"e.g. this", 100, {"e.g. ", "this"}},
      // chunk lines are joined without a space
      {"first line.second line!third", 100, {"first line.", "second line!", "third"}},
      {"e.g.p.m.x", 100, {"e.g.p.m.x"}},
      {"pi is 3.14.next", 100, {"pi is 3.14.next"}},
      {"3.14 is pi...  yes", 100, {"3.14 is pi...  ", "yes"}},
      {"aaaa bbbb cccc", 10, {"aaaa bbbb ", "cccc"}},
      {"aaaa bbbbbbbbbb", 10, {"aaaa ", "bbbbbbbbbb"}},
      {"abcdefghijklmnop", 10, {"abcdefghij", "klmnop"}},
      // never inside a UTF-8 sequence: the limit falls inside the 2-byte "é"
      {"abcdefghi\xC3\xA9xyz", 10, {"abcdefghi", "\xC3\xA9xyz"}},
  };
  // The pieces are copied into strings so they compare with the expected vector whatever element
  // type SplitSentences returns.
  for (const Case& c : cases) {
    const auto pieces = SplitSentences(c.text, c.max);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces) << c.text;
  }
}

// ---- Flite ----

class FliteSpeaking : public ::testing::Test {
 protected:
  // Speaks into the fixture's temporary directory and reads the file back. Calls that share the
  // default name overwrite each other's file.
  std::vector<std::int16_t> Speak(const std::string& text, SpeechSettings settings,
                                  const std::string& name = "f.wav") {
    engine_->SpeakToWav(text, dir_ / name, settings);
    return Samples(dir_ / name);
  }
  // gtest builds a new fixture for each test, so every test gets its own engine and an empty
  // directory.
  std::unique_ptr<SpeechEngine> engine_ = OpenFliteEngine();
  TempDir dir_;
};

// The voices must come in this exact order, because index 0..3 is how settings pick a voice.
TEST_F(FliteSpeaking, ListsTheFourCompiledInVoices) {
  std::vector<std::string> names;
  for (const VoiceInfo& v : engine_->Voices()) {
    names.push_back(v.name);
    EXPECT_EQ(v.engine, "flite");
    EXPECT_TRUE(IsEnglishVoice(v)) << v.name;
    EXPECT_NE(v.description.find("(Flite "), std::string::npos) << v.description;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"flite-rms", "flite-slt", "flite-awb", "flite-kal16"}));
  EXPECT_EQ(engine_->Voices()[0].description, "English (US), male (Flite rms)");
}

TEST_F(FliteSpeaking, WithoutAnAudioDeviceSpeakingAloudSaysSo) {
  // The call either plays the text or throws SpeakingError with kNoAudioOutput. Any other
  // exception fails the test.
  try {
    engine_->SpeakAloud("Hi.", {});  // a machine with a speaker simply plays it
  } catch (const SpeakingError& e) {
    EXPECT_EQ(e.cause(), SpeakingError::Cause::kNoAudioOutput) << e.what();
  }
  // After a failed attempt to speak aloud, the same engine must still write a file of over 1000
  // samples.
  EXPECT_GT(Speak("Still here.", {}).size(), 1000u);
}

// Settings read as volume, rate, voice index, as the tests here use them.
TEST_F(FliteSpeaking, EveryVoiceSpeaksAt22050Hz) {
  for (int v = 0; v < static_cast<int>(engine_->Voices().size()); ++v) {
    const auto samples = Speak("Hello world. This is a test.", {100, 0, v});
    SCOPED_TRACE(engine_->Voices()[static_cast<std::size_t>(v)].name);
    // 22050 samples is one second at this rate, so the speech must last between one and six
    // seconds. A peak over 1000 means it is not silence.
    EXPECT_GT(samples.size(), 22050u) << "at least a second of speech";
    EXPECT_LT(samples.size(), 22050u * 6);
    EXPECT_GT(Peak(samples), 1000);
  }
}

TEST_F(FliteSpeaking, VolumeScalesTheSamples) {
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  const auto full = Speak(text, {100, 0, 0}, "full.wav");
  const auto half = Speak(text, {50, 0, 0}, "half.wav");
  const auto none = Speak(text, {0, 0, 0}, "none.wav");
  // Equal lengths show volume changes only the amplitude. Half volume must give half the peak
  // within 5% of the full peak, and volume 0 gives silence of the same length.
  ASSERT_EQ(full.size(), half.size());
  EXPECT_NEAR(Peak(half), Peak(full) / 2.0, Peak(full) * 0.05);
  EXPECT_EQ(Peak(none), 0);
  EXPECT_EQ(none.size(), full.size());
}

// Each of the slider's 21 positions speaks at its own speed, slowest first.
TEST_F(FliteSpeaking, EveryRateGivesItsOwnLength) {
  // Starting from SIZE_MAX lets rate -10 pass. After that, each faster rate must give strictly
  // fewer samples than the one before.
  std::size_t previous = SIZE_MAX;
  for (int rate = -10; rate <= 10; ++rate) {
    const std::size_t n = Speak("The quick brown fox jumps over the lazy dog.", {100, rate, 0}).size();
    EXPECT_LT(n, previous) << "rate " << rate;
    previous = n;
  }
}

// The second file must match the first byte for byte, so a call with another volume, rate and text
// in between must leave no state in the engine.
TEST_F(FliteSpeaking, SameTextGivesTheSameBytesWhateverWasSpokenBefore) {
  const std::string text = "Results for the third quarter. Sales grew by four percent.";
  Speak(text, {80, -3, 1}, "first.wav");
  Speak("Something else entirely, at another rate!", {30, 7, 1}, "between.wav");
  Speak(text, {80, -3, 1}, "second.wav");
  const std::string first = ReadFile(dir_ / "first.wav");
  const std::string second = ReadFile(dir_ / "second.wav");
  EXPECT_EQ(first.size(), second.size());
  // Comparing with == inside EXPECT_TRUE prints only the message on failure, not both files'
  // bytes.
  EXPECT_TRUE(first == second) << "the two WAV files differ";
}

// A long text without any sentence mark is still spoken whole, in pieces.
TEST_F(FliteSpeaking, LongTextWithoutSentenceMarksIsSpokenWhole) {
  // 300 words is 30 times the ten-word sample. Requiring over 20 times the samples shows that the
  // pieces after the first were spoken too. Voice 3 is flite-kal16.
  std::string words;
  for (int i = 0; i < 300; ++i) words += "word ";
  const auto one = Speak("word word word word word word word word word word ", {100, 10, 3}, "one.wav");
  const auto many = Speak(words, {100, 10, 3}, "many.wav");
  EXPECT_GT(many.size(), one.size() * 20);
}

// ---- one collection ----

// An engine with named voices that records which voice it was asked for.
class NamedEngine : public SpeechEngine {
 public:
  // Fields go in the order name, description, engine, language, so each voice gets "Voice " plus
  // its name and language "xx".
  NamedEngine(std::string engine, std::vector<std::string> names) {
    for (const auto& n : names) voices_.push_back({n, "Voice " + n, engine, "xx"});
  }
  const std::vector<VoiceInfo>& Voices() const override { return voices_; }
  // Index -1 means the engine's first voice. `at` throws on any other index outside the list.
  void SpeakToWav(std::string_view, const std::string&, const SpeechSettings& s) override {
    spoken.push_back(voices_.at(static_cast<std::size_t>(s.voice_index == -1 ? 0 : s.voice_index)).name);
  }
  void SpeakAloud(std::string_view, const SpeechSettings& s) override {
    spoken.push_back(voices_.at(static_cast<std::size_t>(s.voice_index)).name);
  }
  // Public so a test can read it through a reference kept after ownership moved into an EngineSet.
  std::vector<std::string> spoken;

 private:
  std::vector<VoiceInfo> voices_;
};

std::vector<std::string> Names(const SpeechEngine& engine) {
  std::vector<std::string> names;
  for (const auto& v : engine.Voices()) names.push_back(v.name);
  return names;
}

// English locales and "C" put Flite's voices first; other locales put espeak-ng's first. Each
// engine's own order is kept.
TEST(EngineSet, EnglishLocalesPutFliteFirstOthersEspeak) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"en_US.UTF-8", {"flite-slt", "flite-rms", "de", "en"}},
      {"en_GB", {"flite-slt", "flite-rms", "de", "en"}},
      {"C", {"flite-slt", "flite-rms", "de", "en"}},
      {"de_DE.UTF-8", {"de", "en", "flite-slt", "flite-rms"}},
      {"ru_RU", {"de", "en", "flite-slt", "flite-rms"}},
  };
  for (const auto& [locale, order] : cases) {
    EngineSet set(std::make_unique<NamedEngine>("espeak-ng", std::vector<std::string>{"de", "en"}),
                  std::make_unique<NamedEngine>("flite", std::vector<std::string>{"flite-slt", "flite-rms"}),
                  locale);
    EXPECT_EQ(Names(set), order) << locale;
  }
}

TEST(EngineSet, EachPositionSpeaksWithItsOwnEnginesVoice) {
  auto espeak = std::make_unique<NamedEngine>("espeak-ng", std::vector<std::string>{"de", "en"});
  auto flite = std::make_unique<NamedEngine>("flite", std::vector<std::string>{"flite-slt", "flite-rms"});
  // The references are taken before the move. The objects stay where they are, now owned by `set`,
  // so the references remain valid while `set` lives.
  NamedEngine& e = *espeak;
  NamedEngine& f = *flite;
  EngineSet set(std::move(espeak), std::move(flite), "en_US");
  // In en_US, positions 0 and 1 are Flite and 2 and 3 are espeak-ng. Index -1 goes to the first
  // listed voice, so Flite records slt, rms, slt.
  for (int k : {0, 1, 2, 3, -1}) set.SpeakToWav("x", "/dev/null", {100, 0, k});
  EXPECT_EQ(f.spoken, (std::vector<std::string>{"flite-slt", "flite-rms", "flite-slt"}));
  EXPECT_EQ(e.spoken, (std::vector<std::string>{"de", "en"}));
  // Index 4 is past the set's four voices, and the set reports that as Error.
  EXPECT_THROW(set.SpeakToWav("x", "/dev/null", {100, 0, 4}), Error);

  // A null espeak-ng engine is allowed. Under "de" the list is then only Flite's voices.
  EngineSet only_flite(nullptr, std::make_unique<NamedEngine>("flite", std::vector<std::string>{"a"}), "de");
  EXPECT_EQ(Names(only_flite), std::vector<std::string>{"a"});
}

// A decimal string selects by index only within range. Names and descriptions match
// case-insensitively and whole. "1x", "slt" and "" match nothing.
TEST(EngineSet, VoicesAreFoundByIndexNameOrDescription) {
  const std::vector<VoiceInfo> voices = {{"flite-slt", "English (US), female (Flite slt)", "flite", "en-us"},
                                         {"gmw/de", "German", "espeak-ng", "de"}};
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"0", 0},           {"1", 1},         {"2", std::nullopt},     {"-1", std::nullopt},
      {"flite-slt", 0},   {"FLITE-SLT", 0}, {"german", 1},           {"English (US), female (Flite slt)", 0},
      {"", std::nullopt}, {"1x", std::nullopt}, {"slt", std::nullopt},
  };
  for (const auto& [choice, want] : cases) EXPECT_EQ(FindVoice(voices, choice), want) << choice;
}

// Language tags match case-insensitively, and "_" counts as "-". "de-at" falls back to the bare
// "de" voice, but "fr-ch" finds nothing because no voice has bare "fr". Bare "fr" picks the first
// fr- voice. "en" hits the voice named "en" before any language.
TEST(EngineSet, VoicesAreFoundByLanguage) {
  const std::vector<VoiceInfo> voices = {
      {"flite-slt", "English (US), female (Flite slt)", "flite", "en-us"},
      {"gmw/en", "English (Great Britain)", "espeak-ng", "en-gb"},
      {"gmw/de", "German", "espeak-ng", "de"},
      {"roa/fr", "French (France)", "espeak-ng", "fr-fr"},
      {"roa/fr-BE", "French (Belgium)", "espeak-ng", "fr-be"},
      {"roa/pt", "Portuguese (Portugal)", "espeak-ng", "pt"},
      {"roa/pt-BR", "Portuguese (Brazil)", "espeak-ng", "pt-br"},
      {"en", "A voice named like a language", "espeak-ng", "la"},
  };
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"en-us", 0},  {"EN-US", 0},  {"en_US", 0},  {"en-gb", 1}, {"de", 2},
      {"de-at", 2},  {"de_AT", 2},  {"fr", 3},     {"fr-be", 4}, {"fr-ch", std::nullopt},
      {"pt", 5},     {"pt-br", 6},  {"pt-BR", 6},  {"en", 7},  // a name comes before a language
      {"la", 7},     {"xx", std::nullopt},  {"-", std::nullopt}, {"d e", std::nullopt},
      {"e", std::nullopt},  // a prefix of a language is none
  };
  for (const auto& [choice, want] : cases) EXPECT_EQ(FindVoice(voices, choice), want) << choice;
  // Without a name in the way, "en" is the first English voice of any region.
  const std::vector<VoiceInfo> english(voices.begin(), voices.begin() + 2);
  // With only the first two voices, "en" gives index 0, the en-us voice, ahead of en-gb.
  EXPECT_EQ(FindVoice(english, "en"), 0);
}

// The command line's positions: the same voice at the same index, and
// every voice found by its language, whatever the locale.
TEST(EngineSet, FixedOrderIsTheSameUnderEveryLocale) {
  std::vector<std::string> first;
  for (const char* locale : {"de_DE.UTF-8", "C", "fr_FR.UTF-8", "en_US.UTF-8"}) {
    // ScopedEnv sets LC_ALL for this iteration only, so each locale is tried in isolation.
    ScopedEnv all("LC_ALL", locale);
    std::vector<std::string> names;
    const auto engines = OpenSpeechEngines(kFixedVoiceOrder);
    for (const VoiceInfo& v : engines->Voices()) names.push_back(v.name);
    // The first locale's list becomes the reference that every later locale must match.
    if (first.empty()) first = names;
    EXPECT_EQ(names, first) << locale;
  }
  ASSERT_FALSE(first.empty());
  for (const char* tag : {"en", "en-us", "de", "pt-br", "fr"}) {
    ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    // Even under a German locale, each tag must find a voice whose language is the tag itself or
    // the tag plus a region.
    const std::optional<EngineForVoice> found = OpenSpeechEngineForVoice(tag, kFixedVoiceOrder);
    ASSERT_TRUE(found) << tag;
    const std::string language = found->engine->Voices()[static_cast<std::size_t>(found->index)].language;
    EXPECT_TRUE(language == tag || language.starts_with(std::string(tag) + "-")) << tag << ": " << language;
  }
}

TEST(EngineSet, TheRealEnginesTogether) {
  ScopedEnv all("LC_ALL", "en_US.UTF-8");
  auto set = OpenSpeechEngines();
  const auto& voices = set->Voices();
  ASSERT_GT(voices.size(), 10u);
  // The expected first voice depends on the machine: rhvoice-bdl if RHVoice is installed,
  // otherwise flite-rms.
  const bool rhvoice = FindVoice(OpenRhvoiceEngine()->Voices(), "rhvoice-bdl").has_value();
  EXPECT_EQ(voices[0].name, rhvoice ? "rhvoice-bdl" : "flite-rms");
  const auto espeak = std::find_if(voices.begin(), voices.end(),
                                   [](const VoiceInfo& v) { return v.engine == "espeak-ng"; });
  ASSERT_NE(espeak, voices.end());
  // Within espeak-ng's voices, the one for the locale's language, English here, comes first.
  EXPECT_EQ(espeak->description, "English (America)");
  EXPECT_TRUE(std::all_of(espeak, voices.end(), [](const VoiceInfo& v) { return v.engine == "espeak-ng"; }))
      << "espeak-ng's voices come last in an English locale";
  std::set<std::string> names;
  for (const auto& v : voices) names.insert(v.name);
  EXPECT_EQ(names.size(), voices.size()) << "names tell every voice apart";
}

// Opening only what a choice needs gives the voice the whole list gives
// for that choice, in English and other locales alike.
TEST(EngineSet, OpeningForOneVoiceFindsWhatTheWholeListFinds) {
  // A mix of indices, names in different case, descriptions, optional-engine voices, and choices
  // that must fail: an unknown name, an out-of-range number and an empty string.
  const char* const choices[] = {"0",      "3",        "4",        "7",
                                 "gmw/en", "GMW/DE",   "German",   "flite-rms",
                                 "English (US), female (Flite slt)", "no such voice", "100000", "",
                                 "rhvoice-bdl", "RHVOICE-SLT", "pico-de-DE", "German, female (Pico)", "12"};
  for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8"}) {
    ScopedEnv all("LC_ALL", locale);
    std::vector<VoiceInfo> listed;
    {
      // The block ends the set's life before the loop opens engines one voice at a time.
      const auto set = OpenSpeechEngines();  // one espeak-ng engine at a time
      listed = set->Voices();
    }
    for (const char* choice : choices) {
      SCOPED_TRACE(std::string(locale) + " '" + choice + "'");
      // The full list is the reference. Opening for one voice must agree on whether the choice
      // exists, and then name the same voice of the same engine.
      const std::optional<int> want = FindVoice(listed, choice);
      const std::optional<EngineForVoice> got = OpenSpeechEngineForVoice(choice);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!got) continue;
      const auto& voices = got->engine->Voices();
      // The returned index counts within the returned engine's own voices, not within the full
      // list.
      ASSERT_LT(static_cast<std::size_t>(got->index), voices.size());
      EXPECT_EQ(voices[static_cast<std::size_t>(got->index)].name,
                listed[static_cast<std::size_t>(*want)].name);
      EXPECT_EQ(voices[static_cast<std::size_t>(got->index)].engine,
                listed[static_cast<std::size_t>(*want)].engine);
    }
  }
  // A speech worker's engine holds its one voice and tries no other.
  const auto one = OpenEspeakEngine("gmw/de");
  ASSERT_EQ(one->Voices().size(), 1u);
  EXPECT_EQ(one->Voices()[0].name, "gmw/de");
}

// ---- the optional engines, loaded at run time ----

struct OptionalVoice {
  const char* voice;
  const char* packages;  // what Debian installs the voice with
  // A plain function pointer, which the captureless lambdas below convert to.
  std::unique_ptr<SpeechEngine> (*open)();
  // What IsEnglishVoice must return for this voice.
  bool english;
  const char* sentence;
};
// gtest prints the parameter by voice name instead of dumping its bytes.
void PrintTo(const OptionalVoice& v, std::ostream* os) { *os << v.voice; }
// Both Pico entries share one opener and differ only in the voice looked up.
const OptionalVoice kOptionalVoices[] = {
    {"rhvoice-bdl", "librhvoice5 and rhvoice-english (non-free)", [] { return OpenRhvoiceEngine(); }, true,
     "The quarterly report shows steady growth in every region."},
    {"pico-en-US", "libttspico0 and libttspico-data (non-free)", [] { return OpenPicoEngine(); }, true,
     "The quarterly report shows steady growth in every region."},
    {"pico-de-DE", "libttspico0 and libttspico-data (non-free)", [] { return OpenPicoEngine(); }, false,
     "Der Quartalsbericht zeigt ein stetiges Wachstum in jeder Region."},
};

class OptionalEngine : public ::testing::TestWithParam<OptionalVoice> {};

// Each installed optional voice speaks a sentence into a 22,050 Hz WAV file
// that is heard (not silence) and lasts as long as a sentence takes; a
// faster rate makes it shorter and a lower volume quieter.
TEST_P(OptionalEngine, SpeaksASentenceIntoAWavFile) {
  const OptionalVoice& param = GetParam();
  const std::unique_ptr<SpeechEngine> engine = param.open();
  const std::optional<int> index = FindVoice(engine->Voices(), param.voice);
  // A voice that is not installed skips the test and names the packages to install, instead of
  // failing it.
  if (!index) GTEST_SKIP() << param.voice << " is not installed: install " << param.packages;
  const VoiceInfo& voice = engine->Voices()[static_cast<std::size_t>(*index)];
  // rfind(prefix, 0) == 0 means the name starts with the engine's name and a hyphen.
  EXPECT_EQ(voice.name.rfind(voice.engine + "-", 0), 0u) << voice.name;
  EXPECT_EQ(IsEnglishVoice(voice), param.english) << voice.language;
  TempDir dir;
  engine->SpeakToWav(param.sentence, dir / "normal.wav", {100, 0, *index});
  engine->SpeakToWav(param.sentence, dir / "fast.wav", {100, 10, *index});
  engine->SpeakToWav(param.sentence, dir / "quiet.wav", {25, 0, *index});
  const auto normal = Samples(dir / "normal.wav");
  // Dividing by 22050 turns the sample count into seconds.
  const double seconds = normal.size() / 22050.0;
  EXPECT_GT(seconds, 1.5);
  EXPECT_LT(seconds, 8.0);
  EXPECT_GT(Peak(normal), 3000);
  EXPECT_LT(Samples(dir / "fast.wav").size(), normal.size() * 3 / 4);
  const int quiet = Peak(Samples(dir / "quiet.wav"));
  // Volume 25 should give a quarter of the peak. The tolerance is 5% of the normal peak plus 2 for
  // rounding, so a normal peak of 20000 expects 5000 ± 1002.
  EXPECT_NEAR(quiet, Peak(normal) / 4, Peak(normal) / 20 + 2);
  // An index past every voice must raise Error rather than crash.
  EXPECT_THROW(engine->SpeakToWav("x", dir / "x.wav", {100, 0, 1000}), Error);
}

// gtest test names take only letters, digits and underscores, so "pico-en-US" becomes
// "pico_en_US".
INSTANTIATE_TEST_SUITE_P(Voices, OptionalEngine, ::testing::ValuesIn(kOptionalVoices),
                         [](const auto& info) {
                           std::string name = info.param.voice;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Without its library, its functions or its data an optional engine offers
// no voices, and asking it to speak is an error, not a crash.
TEST(OptionalEngines, AMissingLibraryOrDataLeavesNoVoices) {
  // Three ways to fail: the library file is missing, libm loads but lacks the engine's functions,
  // or the data directory does not exist.
  const std::pair<const char*, std::unique_ptr<SpeechEngine> (*)()> cases[] = {
      {"no RHVoice library", [] { return OpenRhvoiceEngine("libtalvorin-no-such-library.so.5"); }},
      {"no Pico library", [] { return OpenPicoEngine("libtalvorin-no-such-library.so.0"); }},
      {"a library without RHVoice's functions", [] { return OpenRhvoiceEngine("libm.so.6"); }},
      {"a library without Pico's functions", [] { return OpenPicoEngine("libm.so.6"); }},
      {"no RHVoice data", [] { return OpenRhvoiceEngine(kRhvoiceLibrary, "/nonexistent"); }},
      {"no Pico language files", [] { return OpenPicoEngine(kPicoLibrary, "/nonexistent"); }},
  };
  TempDir dir;
  for (const auto& [what, open] : cases) {
    SCOPED_TRACE(what);
    std::unique_ptr<SpeechEngine> engine = open();
    // A broken engine lists nothing, and both an explicit index and the default -1 raise Error.
    EXPECT_TRUE(engine->Voices().empty());
    EXPECT_THROW(engine->SpeakToWav("Hello.", dir / "x.wav", {100, 0, 0}), Error);
    EXPECT_THROW(engine->SpeakToWav("Hello.", dir / "x.wav", {100, 0, -1}), Error);
    // Such an engine also adds nothing to a set.
    EngineSet set(nullptr, std::move(engine), "en_US");
    EXPECT_TRUE(set.Voices().empty());
  }
}

// The engines in the voice list: the locale picks the order, and the best
// installed voice of the locale's language leads.
TEST(EngineSet, TheLocalePicksTheEngineOrderAndTheDefaultVoice) {
  struct Case {
    const char* locale;
    bool with_optional;
    std::vector<std::string> order;
  };
  // In English locales, RHVoice, Flite, Pico and then espeak-ng come in that order, and
  // rhvoice-bdl is moved ahead of rhvoice-alan. In de_DE, pico-de-DE leads before espeak-ng and
  // the rest of Pico. In ru_RU, no voice is moved.
  const Case cases[] = {
      {"en_US.UTF-8", true,
       {"rhvoice-bdl", "rhvoice-alan", "flite-slt", "pico-en-US", "pico-de-DE", "gmw/de", "gmw/en"}},
      {"C", true, {"rhvoice-bdl", "rhvoice-alan", "flite-slt", "pico-en-US", "pico-de-DE", "gmw/de", "gmw/en"}},
      {"en_US.UTF-8", false, {"flite-slt", "gmw/de", "gmw/en"}},
      {"de_DE.UTF-8", true,
       {"pico-de-DE", "gmw/de", "gmw/en", "pico-en-US", "flite-slt", "rhvoice-alan", "rhvoice-bdl"}},
      {"de_AT.UTF-8@euro", false, {"gmw/de", "gmw/en", "flite-slt"}},
      {"ru_RU", true,
       {"gmw/de", "gmw/en", "pico-en-US", "pico-de-DE", "flite-slt", "rhvoice-alan", "rhvoice-bdl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.with_optional ? " with RHVoice and Pico" : ""));
    std::vector<std::unique_ptr<SpeechEngine>> engines;
    engines.push_back(std::make_unique<NamedEngine>("espeak-ng", std::vector<std::string>{"gmw/de", "gmw/en"}));
    if (c.with_optional) {
      engines.push_back(std::make_unique<NamedEngine>("pico", std::vector<std::string>{"pico-en-US", "pico-de-DE"}));
      engines.push_back(std::make_unique<NamedEngine>("rhvoice", std::vector<std::string>{"rhvoice-alan", "rhvoice-bdl"}));
    }
    engines.push_back(std::make_unique<NamedEngine>("flite", std::vector<std::string>{"flite-slt"}));
    EngineSet set(std::move(engines), c.locale);
    EXPECT_EQ(Names(set), c.order);
  }
  // The default voice speaks with its own engine's voice.
  std::vector<std::unique_ptr<SpeechEngine>> engines;
  auto rhvoice = std::make_unique<NamedEngine>("rhvoice", std::vector<std::string>{"rhvoice-alan", "rhvoice-bdl"});
  NamedEngine& r = *rhvoice;
  engines.push_back(std::move(rhvoice));
  // Under en_GB the set lists rhvoice-bdl before rhvoice-alan.
  EngineSet set(std::move(engines), "en_GB");
  // The default -1 gives bdl, the set's first voice, and set index 1 gives alan, which is index 0
  // inside the engine.
  set.SpeakToWav("x", "/dev/null", {100, 0, -1});
  set.SpeakToWav("x", "/dev/null", {100, 0, 1});
  EXPECT_EQ(r.spoken, (std::vector<std::string>{"rhvoice-bdl", "rhvoice-alan"}));
}

// ---- languages ----

// A deck's text in the language of the voice goes through the work file,
// the chunks and the engine in that language's letters: the speech lasts as
// long as the words need, where the Windows-1252 path left question marks.
TEST(Languages, EachVoiceSpeaksItsOwnLetters) {
  struct Case {
    const char* voice;
    std::string text;
    TextEncoding encoding;
    double min_seconds;
    // The chunk file holds cleaned lower-case text. The gmw/en case shows letters the cleaning
    // drops being left as spaces.
    std::string in_chunk;  // cleaned words the chunk file keeps
  };
  const Case cases[] = {
      {"zle/ru",
       "\xD0\xAD\xD1\x82\xD0\xBE \xD0\xBF\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA"
       "\xD0\xB0 \xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xBE\xD0\xB3\xD0\xBE "
       "\xD0\xB3\xD0\xBE\xD0\xBB\xD0\xBE\xD1\x81\xD0\xB0. \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA"
       "\xD0\xB2\xD0\xB0 \xD0\xB8 \xD0\x9F\xD0\xB5\xD1\x82\xD0\xB5\xD1\x80\xD0\xB1\xD1\x83"
       "\xD1\x80\xD0\xB3.",
       TextEncoding::kUtf8, 2.0,
       "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xD0\xB8 \xD0\xBF\xD0\xB5"},
      {"gmw/de", "\xC3\x9C" "berm\xC3\xA4\xC3\x9F" "ige Gr\xC3\xB6\xC3\x9F" "e f\xC3\xBC" "r sch\xC3\xB6"
                 "ne H\xC3\xA4user.",
       TextEncoding::kUtf8, 1.0, "\xC3\xBC" "berm\xC3\xA4\xC3\x9F" "ige gr\xC3\xB6\xC3\x9F" "e"},
      {"gmw/en", "Caf\xC3\xA9 and cr\xC3\xA8me, as before.", TextEncoding::kWindows1252, 1.0,
       "caf  and cr me, as before."},
  };
  auto engine = OpenEspeakEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice);
    const std::optional<int> voice = FindVoice(engine->Voices(), c.voice);
    ASSERT_TRUE(voice.has_value());
    // The voice decides the encoding of the work file: UTF-8 for the first two cases, Windows-1252
    // for gmw/en.
    EXPECT_EQ(WorkTextEncoding(engine.get(), *voice), c.encoding);
    TempDir dir;
    testing::FakeUi ui;
    const std::string work = dir / "output.txt";
    WriteTextFile(c.text, work, c.encoding);
    // The short text must produce exactly one chunk, written as output001.txt beside the work
    // file.
    ASSERT_EQ(CutTextFileFSO(ui, work, 0, c.encoding), 1);
    EXPECT_NE(ReadFile(dir / "output001.txt").find(c.in_chunk), std::string::npos);
    // ChunkFileText turns the chunk's raw bytes into the text handed to the engine.
    engine->SpeakToWav(ChunkFileText(ReadFileBytes(dir / "output001.txt")), dir / "output001.wav",
                       {100, 0, *voice});
    // A clean run shows the user no message.
    EXPECT_TRUE(ui.messages.empty());
    const double seconds = Samples(dir / "output001.wav").size() / 22050.0;
    EXPECT_GT(seconds, c.min_seconds);

    if (std::string(c.voice) == "zle/ru") {
      // Forced through the Windows-1252 path the same text is not spoken.
      WriteTextFile(c.text, work, TextEncoding::kWindows1252);
      // This call passes no encoding and cuts the Windows-1252 file. The speech must come out
      // under 70% as long as the UTF-8 run.
      ASSERT_EQ(CutTextFileFSO(ui, work, 0), 1);
      engine->SpeakToWav(ChunkFileText(ReadFileBytes(dir / "output001.txt")), dir / "old.wav",
                         {100, 0, *voice});
      EXPECT_LT(Samples(dir / "old.wav").size() / 22050.0, seconds * 0.7);
    }
  }
}

}  // namespace
}  // namespace talvorin

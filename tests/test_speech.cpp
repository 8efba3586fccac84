// The espeak-ng engine, the WAV writer and SpeakAloud, against the real
// library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech/espeak_engine.h"
#include "speech/save_to_wav.h"
#include "core/wav_writer.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/error.h"

namespace talvorin {
namespace {

using testing::FakeUi;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// The location text that SpeakAloud's error reports are expected to contain.
constexpr const char* kLocation = "Tessaly2021/08/31.Speak.SaveToWAV";

// Reads `bytes` bytes little-endian starting at `at`, going from the last byte down. For example,
// the bytes 0x22 0x56 give 0x5622 = 22050.
std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  // The unsigned char cast stops bytes at or above 0x80 from sign-extending into the higher bits.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The data size taken from the header, plus the decoded samples.
struct Wav {
  std::uint32_t data_bytes = 0;
  std::vector<std::int16_t> samples;
  // The largest absolute sample. Widening to int before std::abs lets -32768 give 32768 without
  // overflow.
  int Peak() const {
    int peak = 0;
    for (auto s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
  }
};

// Checks every header field of a 22,050 Hz 16-bit mono PCM file and that the
// sizes agree with the file's length.
Wav ParseWav(const std::string& path) {
  const std::string b = ReadFile(path);
  Wav wav;
  // A file shorter than 44 bytes is reported and returned empty, so the offset reads below stay
  // inside the string.
  EXPECT_GE(b.size(), 44u) << path;
  if (b.size() < 44) return wav;
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  // The RIFF size excludes its own 8-byte id and size field.
  EXPECT_EQ(Le(b, 4, 4), b.size() - 8);
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(Le(b, 16, 4), 16u);
  EXPECT_EQ(Le(b, 20, 2), 1u);      // PCM
  EXPECT_EQ(Le(b, 22, 2), 1u);      // mono
  EXPECT_EQ(Le(b, 24, 4), 22050u);  // samples per second
  // 22,050 samples per second times 2 bytes per sample.
  EXPECT_EQ(Le(b, 28, 4), 44100u);  // bytes per second
  EXPECT_EQ(Le(b, 32, 2), 2u);      // block align
  EXPECT_EQ(Le(b, 34, 2), 16u);     // bits per sample
  EXPECT_EQ(b.substr(36, 4), "data");
  wav.data_bytes = Le(b, 40, 4);
  // The data chunk must fill the rest of the file after the 44-byte header, so no other chunk may
  // follow.
  EXPECT_EQ(wav.data_bytes, b.size() - 44);
  // `i + 1 < b.size()` stops before an odd trailing byte.
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
    // The cast turns the 16-bit value into a signed sample.
    wav.samples.push_back(static_cast<std::int16_t>(Le(b, i, 2)));
  }
  return wav;
}

// ---- WAV writer ----

TEST(WavWriter, StreamsSamplesAndCompletesHeader) {
  TempDir dir;
  const std::string path = dir / "a.wav";
  // If the writer appended rather than replaced, the header sizes would no longer match the file
  // length.
  WriteFile(path, std::string(100000, 'x'));  // replaced, never appended to
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 50000; ++i) samples.push_back(static_cast<std::int16_t>(i * 7 - 30000));
  {
    WavWriter wav(path, 22050);
    // Splitting the appends at 123 samples checks that samples keep their order across calls.
    wav.Append(std::span(samples).first(123));
    wav.Append(std::span(samples).subspan(123));
    wav.Finish();
  }
  Wav read = ParseWav(path);
  // 50,000 samples at 2 bytes each give 100,000 data bytes.
  EXPECT_EQ(read.data_bytes, 100000u);
  EXPECT_EQ(read.samples, samples);
}

TEST(WavWriter, FailuresThrowNamingTheFileAndLeaveNoFile) {
  TempDir dir;
  const std::string path = dir / "long.wav";
  {
    // With a 1,000-byte limit, the first 400 samples (800 bytes) fit, and the second append would
    // reach 1,600 bytes.
    WavWriter wav(path, 22050, /*max_data_bytes=*/1000);
    std::vector<std::int16_t> samples(400);
    wav.Append(samples);
    try {
      wav.Append(samples);
      FAIL() << "no error past the size limit";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  // After the failure the writer goes out of scope, and no partial file is left behind.
  EXPECT_FALSE(std::filesystem::exists(path));

  // A path whose parent folder does not exist makes the constructor throw.
  EXPECT_THROW(WavWriter(dir / "missing/x.wav", 22050), Error);

  {  // an abandoned writer removes its file
    WavWriter wav(dir / "abandoned.wav", 22050);
    wav.Append(std::vector<std::int16_t>(10));
  }
  // A writer destroyed without Finish removes what it wrote.
  EXPECT_FALSE(std::filesystem::exists(dir / "abandoned.wav"));
}

// /dev/full opens but refuses every write for lack of space.
TEST(WavWriter, FullDiskIsAnErrorAndADeviceIsNeverRemoved) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  {
    WavWriter wav("/dev/full", 22050);
    std::vector<std::int16_t> samples(100000);
    // The failure may surface in Append or in Finish, so both calls sit inside one checked block.
    EXPECT_THROW(
        {
          wav.Append(samples);
          wav.Finish();
        },
        Error);
  }
  // The writer's removal of failed output must not delete the device.
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// ---- pure mappings ----

TEST(EspeakMapping, RateToWordsPerMinute) {
  // Rate 0 gives 175 words per minute, -10 gives 80 and 10 gives 440. Rates outside -10..10 are
  // clamped (-20 gives 80, 20 gives 440).
  const std::pair<int, int> cases[] = {{-10, 80}, {-5, 111}, {-3, 126}, {0, 175},
                                       {3, 231},  {5, 277},  {10, 440}, {-20, 80}, {20, 440}};
  for (auto [rate, wpm] : cases) EXPECT_EQ(WordsPerMinuteForRate(rate), wpm) << rate;
}

TEST(EspeakMapping, LocaleToLanguageTags) {
  // Language and territory are lowercased and joined with "-", and the codeset and modifier are
  // dropped. The bare language follows as a fallback. "C", "POSIX" and an empty locale all map to
  // "en".
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"de_AT.UTF-8@euro", {"de-at", "de"}},
      {"en_US", {"en-us", "en"}},
      {"fr", {"fr"}},
      {"C.UTF-8", {"en"}},
      {"POSIX", {"en"}},
      {"", {"en"}},
  };
  for (const auto& [locale, tags] : cases) EXPECT_EQ(LanguageTagsForLocale(locale), tags) << locale;
}

// ---- the engine ----

// Opens the engine with a fixed locale so the default voice is known.
std::unique_ptr<SpeechEngine> OpenWithLocale(const char* lc_all) {
  // All three locale variables are fixed so the outcome does not depend on the machine's
  // environment. LC_ALL takes precedence when it is set.
  ScopedEnv all("LC_ALL", lc_all);
  ScopedEnv messages("LC_MESSAGES", nullptr);
  ScopedEnv lang("LANG", "C.UTF-8");
  return OpenEspeakEngine();
}

// While one engine is open, opening a second throws. Once the first is reset, opening works again.
TEST(EspeakEngine, OneEngineAtATime) {
  auto engine = OpenEspeakEngine();
  EXPECT_THROW(OpenEspeakEngine(), Error);
  engine.reset();
  EXPECT_NE(OpenEspeakEngine(), nullptr);
}

// The library is initialised once per process, so this runs in a fresh one.
TEST(EspeakEngineDeathTest, MissingDataIsAnErrorNamingTheFolder) {
  // The threadsafe style re-runs the test binary for the child, which gives it a fresh process in
  // which the library has not been initialised.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempDir empty;  // made in the child: the parent's folder is not its own
        setenv("ESPEAK_DATA_PATH", empty.path().c_str(), 1);
        try {
          // Pointing the data path at an empty folder must make the open throw an Error.
          OpenEspeakEngine();
        } catch (const Error& e) {
          std::fprintf(stderr, "%s\n", e.what());
          // std::_Exit skips destructors, so the temporary folder is removed by hand first.
          std::filesystem::remove(empty.path());
          // Exit code 3 tells the expected error apart from an open that succeeded, which exits 0.
          std::_Exit(3);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3),
      "Cannot start the speech engine with the data in '/.+': No such file");
}

// The voice that matches the locale comes first; an unknown locale falls back to English (Great
// Britain). The same voices are listed for every locale; only their order changes.
TEST(EspeakEngine, VoiceCollectionDefaultFirst) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "English (Great Britain)"},  // LANG=C
      {"en_US.UTF-8", "English (America)"},
      {"de_DE.UTF-8", "German"},
      {"xx_YY", "English (Great Britain)"},
  };
  std::vector<VoiceInfo> first_list;
  for (auto [locale, first] : cases) {
    auto engine = OpenWithLocale(locale);
    const auto& voices = engine->Voices();
    // More than ten voices is the floor the test expects from the installed data.
    ASSERT_GT(voices.size(), 10u);
    EXPECT_EQ(voices[0].description, first) << (locale ? locale : "C");
    std::set<std::string> names;
    for (const auto& v : voices) {
      EXPECT_FALSE(v.description.empty());
      // rfind with position 0 tests for a prefix: voices named "mb/..." must be left out.
      EXPECT_NE(v.name.rfind("mb/", 0), 0u) << "MBROLA voice without its database: " << v.name;
      names.insert(v.name);
    }
    // A set of names as large as the list proves that no name appears twice.
    EXPECT_EQ(names.size(), voices.size()) << "each voice once";
    if (first_list.empty()) first_list = voices;
    EXPECT_EQ(voices.size(), first_list.size());
    // Voices() hands back a reference to one collection, not a fresh copy on each call.
    EXPECT_EQ(&engine->Voices(), &voices) << "same collection on every call";
  }
}

// engine_ is declared before dir_, so it is constructed first and destroyed last.
class EspeakSpeaking : public ::testing::Test {
 protected:
  Wav Speak(const std::string& text, SpeechSettings settings, const std::string& name = "s.wav") {
    // Every call writes into the test's own temporary folder and then parses the result.
    engine_->SpeakToWav(text, dir_ / name, settings);
    return ParseWav(dir_ / name);
  }
  std::unique_ptr<SpeechEngine> engine_ = OpenWithLocale(nullptr);
  TempDir dir_;
};

TEST_F(EspeakSpeaking, SpeaksIntoAReplacedWavFile) {
  // A 3,000,000-byte placeholder: the parse's size checks fail unless the engine replaced the
  // file.
  WriteFile(dir_ / "s.wav", std::string(3'000'000, 'x'));
  Wav wav = Speak("Hello world. This is a test.", {});
  // At 22,050 samples per second, the speech must last between half a second and ten seconds.
  EXPECT_GT(wav.samples.size(), 22050u / 2) << "at least half a second of speech";
  EXPECT_LT(wav.samples.size(), 22050u * 10);
  EXPECT_GT(wav.Peak(), 1000);
}

TEST_F(EspeakSpeaking, VolumeAndRateReachTheEngine) {
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  Wav loud = Speak(text, {.volume = 100, .rate = 0, .voice_index = 0}, "loud.wav");
  Wav quiet = Speak(text, {.volume = 0, .rate = 0, .voice_index = 0}, "quiet.wav");
  // Volume 0 must peak at under a twentieth of full volume.
  EXPECT_LT(quiet.Peak(), loud.Peak() / 20);
  Wav slow = Speak(text, {.volume = 100, .rate = -10, .voice_index = 0}, "slow.wav");
  Wav fast = Speak(text, {.volume = 100, .rate = 10, .voice_index = 0}, "fast.wav");
  // Rate -10 (80 words per minute) against rate 10 (440) must give more than twice the length.
  EXPECT_GT(slow.samples.size(), fast.samples.size() * 2);
}

// Each of the slider's 21 positions speaks at its own speed, slowest first.
TEST_F(EspeakSpeaking, EveryRateGivesItsOwnLength) {
  // SIZE_MAX lets the first rate pass the comparison.
  std::size_t previous = SIZE_MAX;
  for (int rate = -10; rate <= 10; ++rate) {
    const std::size_t n =
        Speak("The quick brown fox jumps over the lazy dog.", {100, rate, 0}).samples.size();
    // Each step must be strictly shorter, so no two neighbouring slider positions share a speed.
    EXPECT_LT(n, previous) << "rate " << rate;
    previous = n;
  }
}

TEST_F(EspeakSpeaking, EmptyTextAndAngleBracketsAsPlainText) {
  // Empty text yields under a tenth of a second of audio.
  Wav empty = Speak("", {}, "empty.wav");
  EXPECT_LT(empty.samples.size(), 22050u / 10);
  // Without markup handling the bracketed word is read out, not dropped.
  Wav plain = Speak("one two", {.volume = 100, .rate = 0, .voice_index = 0}, "plain.wav");
  Wav bracketed = Speak("one <b> two", {.volume = 100, .rate = 0, .voice_index = 0}, "b.wav");
  // The bracketed word must add more than a tenth of a second.
  EXPECT_GT(bracketed.samples.size(), plain.samples.size() + 22050u / 10);
}

// The test passes either way: a machine with a speaker plays the text, and one without must fail
// with the no-audio cause. Any other exception type fails the test.
TEST_F(EspeakSpeaking, WithoutAnAudioDeviceSpeakingAloudIsASpeakingError) {
  FakeUi ui;
  try {
    engine_->SpeakAloud("Hi.", {});  // a machine with a speaker simply plays it
  } catch (const SpeakingError& e) {
    EXPECT_EQ(e.cause(), SpeakingError::Cause::kNoAudioOutput) << e.what();
  }
  // The engine still writes files afterwards.
  EXPECT_GT(Speak("Still here.", {}).samples.size(), 1000u);
}

// ---- SpeakAloud ----

// The real engine, recording the settings it is given and optionally
// failing the way an unloadable voice does.
class RecordingEngine : public SpeechEngine {
 public:
  // Forwards to the real engine. It holds only a reference, so the real engine must outlive it.
  explicit RecordingEngine(SpeechEngine& real) : real_(real) {}
  const std::vector<VoiceInfo>& Voices() const override { return real_.Voices(); }
  void SpeakToWav(std::string_view text, const std::string& wav_path,
                  const SpeechSettings& settings) override {
    real_.SpeakToWav(text, wav_path, settings);
  }
  // The settings and text are recorded before any failure, so a failing call still leaves its
  // trace.
  void SpeakAloud(std::string_view text, const SpeechSettings& settings) override {
    seen.push_back(settings);
    texts.emplace_back(text);
    // Throws a copy of the stored error.
    if (fail) throw *fail;
    real_.SpeakAloud(text, settings);
  }
  std::vector<SpeechSettings> seen;
  std::vector<std::string> texts;
  std::optional<SpeakingError> fail;

 private:
  SpeechEngine& real_;
};

class SpeakAloudTest : public EspeakSpeaking {
 protected:
  FakeUi ui_;
  // Built from the base fixture's engine_, which is already initialised because base classes are
  // constructed first.
  RecordingEngine recording_{*engine_};
};

// An index equal to the voice count is one past the end. SpeakAloud reports it and still speaks,
// with voice_index -1.
TEST_F(SpeakAloudTest, VoiceIndexBeyondTheCollectionIsReportedAndTheDefaultSpeaks) {
  const int beyond = static_cast<int>(engine_->Voices().size());
  SpeakAloud(ui_, &recording_, {.volume = 100, .rate = 0, .voice_index = beyond}, "Hello.");
  // The report; then, on a machine without a sound output, that news.
  ASSERT_GE(ui_.messages.size(), 1u);
  ASSERT_LE(ui_.messages.size(), 2u);
  // The second message only appears on a machine without a sound output.
  if (ui_.messages.size() == 2) {
    EXPECT_EQ(ui_.messages[1].text, kNoSoundOutputMessage);
  }
  EXPECT_EQ(ui_.messages[0].title, "Application Error");
  // The report must name the location and the step at which the voice was rejected.
  EXPECT_NE(ui_.messages[0].text.find(std::string("in ") + kLocation + " at line 102"),
            std::string::npos)
      << ui_.messages[0].text;
  ASSERT_EQ(recording_.seen.size(), 1u);
  EXPECT_EQ(recording_.seen[0].voice_index, -1);
  EXPECT_EQ(recording_.texts[0], "Hello.");
}

// A null engine gives exactly one report, naming the step that needed the engine.
TEST_F(SpeakAloudTest, NoEngineIsReportedOnce) {
  SpeakAloud(ui_, nullptr, {}, "Hello.");
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].text.find(std::string(kLocation) + " at line 100"),
            std::string::npos);
}

// What each kind of speaking failure shows the user.
struct FailureCase {
  const char* name;
  SpeakingError::Cause cause;
  const char* what;
  std::vector<testing::ShownMessage> shown;  // the application title filled in below
};

// An unloadable voice shows its error text plus advice, with OK and no icon. A missing sound
// output shows its fixed message with an exclamation icon. Any other cause is dropped silently.
TEST_F(SpeakAloudTest, EachSpeakingFailureIsToldOnceOrDroppedByItsCause) {
  const FailureCase cases[] = {
      {"unloadable voice", SpeakingError::Cause::kVoiceUnavailable,
       "Cannot load voice 'mb/mb-en1': Voice not found",
       {{"Cannot load voice 'mb/mb-en1': Voice not found\r\r"
         "Please try selecting another voice from the dropdown.",
         Buttons::kOk, Icon::kNone, ""}}},
      {"no sound output", SpeakingError::Cause::kNoAudioOutput, "audio output error",
       {{kNoSoundOutputMessage, Buttons::kOk, Icon::kExclamation, ""}}},
      {"anything else", SpeakingError::Cause::kOther, "synthesis stopped", {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeUi ui;
    RecordingEngine engine(*engine_);
    // Constructs the SpeakingError in place from the message and the cause.
    engine.fail.emplace(c.what, c.cause);
    SpeakAloud(ui, &engine, {}, "Hello.");
    std::vector<testing::ShownMessage> expected = c.shown;
    // The expected titles are left empty in the table and filled with the application title here.
    for (auto& m : expected) m.title = ui.ApplicationTitle();
    EXPECT_EQ(ui.messages, expected);
    // The engine is tried exactly once; a failure is never retried.
    EXPECT_EQ(engine.texts.size(), 1u);
  }
}

TEST_F(SpeakAloudTest, ASelectedVoiceReachesTheEngineWithVolumeAndRate) {
  // The stored failure stops the call before any sound is made, so only what reached the engine is
  // checked.
  recording_.fail.emplace("stopped before any sound", false);
  SpeakAloud(ui_, &recording_, {.volume = 80, .rate = -3, .voice_index = 2}, "Hello.");
  ASSERT_EQ(recording_.seen.size(), 1u);
  EXPECT_EQ(recording_.seen[0].volume, 80);
  EXPECT_EQ(recording_.seen[0].rate, -3);
  EXPECT_EQ(recording_.seen[0].voice_index, 2);
}

// voice_index -1 is passed to the engine as it is.
TEST_F(SpeakAloudTest, SpeaksTheTextAndWritesNothing) {
  SpeakAloud(ui_, &recording_, {.volume = 50, .rate = 5, .voice_index = -1},
             "This is a test of the speech rate.");
  // A machine without a sound output says so; one with it plays the text.
  for (const auto& m : ui_.messages) EXPECT_EQ(m.text, kNoSoundOutputMessage);
  EXPECT_LE(ui_.messages.size(), 1u);
  ASSERT_EQ(recording_.texts.size(), 1u);
  EXPECT_EQ(recording_.texts[0], "This is a test of the speech rate.");
  EXPECT_EQ(recording_.seen[0].volume, 50);
  EXPECT_EQ(recording_.seen[0].rate, 5);
  // dir_ must still be empty: speaking aloud writes no file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            0);
}

}  // namespace
}  // namespace talvorin

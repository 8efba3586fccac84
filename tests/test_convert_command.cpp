// `talvorin convert` and `talvorin voices`, run as the real program.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "audio/loudness.h"
#include "audio/mp3_metadata.h"
#include "core/run_choices.h"
#include "support/make_pptx.h"
#include "speech/engine_set.h"
#include "speech/pico_engine.h"
#include "speech/rhvoice_engine.h"
#include "support/test_paths.h"
#include "util/files.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::FixturesDir;
using testing::OnlyRunFolder;
using testing::ReadFile;
using testing::WriteFile;
using testing::ScopedEnv;
using testing::ScopedTemp;
using testing::TalvorinBinary;
using testing::TempDir;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `command` through /bin/sh, capturing both outputs.
Outcome Shell(const std::string& command) {
  TempDir capture;
  const std::string full = command + " >" + Quote(capture / "out") + " 2>" + Quote(capture / "err");
  const int raw = std::system(full.c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return {status, ReadFile(capture / "out"), ReadFile(capture / "err")};
}

Outcome Talvorin(const std::vector<std::string>& args) {
  std::string command = Quote(TalvorinBinary());
  for (const auto& a : args) command += " " + Quote(a);
  return Shell(command);
}

// Seconds of audio in a WAV file (44-byte header, 22,050 Hz 16-bit mono or
// whatever its header says).
double WavSeconds(const std::string& path) {
  const std::string bytes = ReadFile(path);
  if (bytes.size() < 44) return 0;
  auto u32 = [&](size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
           static_cast<unsigned char>(bytes[at + 2]) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  const double byte_rate = u32(28);
  return byte_rate > 0 ? (bytes.size() - 44) / byte_rate : 0;
}

TEST(ConvertCommand, UsageAndSetUpErrorsExitWithTwo) {
  TempDir dir;
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  const std::vector<std::vector<std::string>> cases = {
      {"convert"},
      {"convert", "--rate", "11", deck},
      {"convert", "--rate", "-3x", deck},
      {"convert", "--volume", "abc", deck},
      {"convert", "--volume"},
      {"convert", "--bogus", deck},
      {"convert", "--voice", "9999", deck},
      {"convert", "--voice", "no such voice", deck},
      {"convert", "--out", dir / "missing", deck},
      {"convert", "--out", dir.path(), "--beside", deck},
      {"convert", "--quiet=1", deck},
      {"convert", "--jobs", "0", deck},
      {"convert", "--jobs", "many", deck},
      {"convert", "--jobs"},
      {"convert", "--shard", "3/2", deck},
      {"convert", "--shard", "0/2", deck},
      {"convert", "--shard", "1", deck},
      {"convert", "--null", deck},
      {"convert", "--files-from", dir / "missing-list"},
      {"convert", "--base", dir.path(), "--beside", deck},
      {"convert", "--base", dir.path(), "--out", dir.path(), deck},
      {"voices", "extra"},
  };
  for (const auto& args : cases) {
    const Outcome r = Talvorin(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args) << r.err;
    EXPECT_NE(r.err.find("talvorin"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The work folder's base, as TEMP gives it: one that cannot be used stops
// the command before any work (exit 2, told once); a relative one, even one
// starting with '-', is taken from the current folder.
TEST(ConvertCommand, TheWorkFolderIsCheckedBeforeAnyWork) {
  TALVORIN_REQUIRE_FIXTURES();
  TempDir base;
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  const std::string name = "talvorin-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir((base / "shared").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((base / "shared").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((base / "-n").c_str(), 0700), 0);
  fs::create_directory_symlink(base / "-n", base / name);
  const struct {
    const char* temp;
    int status;
    const char* told;  // once on standard error
  } cases[] = {
      {"shared", 2, "is open to other users without the sticky bit"},
      {".", 2, "it is a symbolic link"},
      {"-n", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.temp);
    TempDir out;
    const Outcome r = Shell("cd " + Quote(base.path()) + " && TEMP=" + Quote(c.temp) + " " +
                            Quote(TalvorinBinary()) + " convert --quiet --out " +
                            Quote(out.path()) + " " + Quote(deck));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.told == nullptr) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(fs::exists(OnlyRunFolder(base / ("-n/" + name)) + "/output001.txt"));
      continue;
    }
    const auto at = r.err.find(c.told);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.told, at + 1), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(out.path()));
  }
  EXPECT_TRUE(fs::is_empty(base / "shared"));
}

std::string FindLame() {
  const Outcome r = Shell("command -v lame");
  return r.out.empty() ? std::string("/bin/true") : r.out.substr(0, r.out.find('\n'));
}

// A `lame` on a file system mounted noexec (as on hardened systems) is no
// encoder: told once with the system's reason, before any work (exit 2).
TEST(ConvertCommand, AnEncoderOnANoexecMountIsToldOnce) {
  TALVORIN_REQUIRE_FIXTURES();
  if (Shell("unshare --user --map-root-user --mount true").status != 0) {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  ScopedTemp temp;  // a work folder whose owner maps into the namespace
  TempDir mount_point, out;
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  const std::string lame = mount_point / "lame";
  // `path` searched by a talvorin started with a noexec mount holding a
  // copy of a program as `lame`.
  auto convert_with = [&](const std::string& copied, const std::string& path) {
    return Shell("unshare --user --map-root-user --mount sh -c " +
                 Quote("mount -t tmpfs -o noexec tmpfs " + Quote(mount_point.path()) +
                       " && cp " + Quote(copied) + " " + Quote(lame) + " && PATH=" +
                       Quote(path) + " exec " + Quote(TalvorinBinary()) +
                       " convert --quiet --out " + Quote(out.path()) + " " + Quote(deck)));
  };
  // The copy that may not be run is passed over for the installed one.
  const Outcome r = convert_with(FindLame(), mount_point.path() + ":/usr/bin:/bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(out / "b01-two-textboxes.mp3"));
  fs::remove(out / "b01-two-textboxes.mp3");
  // With no other, the reason is told once, before any work.
  const Outcome alone = convert_with(FindLame(), mount_point.path());
  EXPECT_EQ(alone.status, 2) << alone.err;
  const std::string told = "Cannot run the MP3 encoder '" + lame + "': Permission denied";
  const auto at = alone.err.find(told);
  EXPECT_NE(at, std::string::npos) << alone.err;
  EXPECT_EQ(alone.err.find("lame", at + told.size()), std::string::npos) << alone.err;
  EXPECT_TRUE(fs::is_empty(out.path()));
}

// The list has a language column, and its order (the index --voice takes)
// is the same under every locale; the optional engines' voices lead where
// they are installed.
TEST(ConvertCommand, VoicesAreListedWithIndexNameLanguageAndDescription) {
  const bool rhvoice = FindVoice(OpenRhvoiceEngine()->Voices(), "rhvoice-bdl").has_value();
  const bool pico = FindVoice(OpenPicoEngine()->Voices(), "pico-de-DE").has_value();
  const ScopedEnv all("LC_ALL", "en_US.UTF-8");
  const Outcome r = Talvorin({"voices"});
  ASSERT_EQ(r.status, 0) << r.err;
  if (rhvoice) {
    ASSERT_EQ(r.out.rfind("0\trhvoice-bdl\t", 0), 0u) << r.out;
  } else {
    ASSERT_EQ(r.out.rfind("0\tflite-rms\ten-us\tEnglish (US), male (Flite rms)\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n1\tflite-slt\t"), std::string::npos);
  }
  EXPECT_NE(r.out.find("\tflite-rms\ten-us\tEnglish (US), male (Flite rms)\n"), std::string::npos);
  EXPECT_NE(r.out.find("\tgmw/de\tde\tGerman\n"), std::string::npos);
  EXPECT_EQ(r.out.find("\tpico-") != std::string::npos, pico) << r.out;

  for (const char* locale : {"de_DE.UTF-8", "C", "pt_BR.UTF-8"}) {
    const ScopedEnv other("LC_ALL", locale);
    EXPECT_EQ(Talvorin({"voices"}).out, r.out) << locale;
  }
}

// A deck spoken by each Flite voice lasts as long as Flite's own reading of
// the same text, slide by slide (the chunk file holds a form feed between
// two slides' texts); the voice is named by index, name or description.
TEST(ConvertCommand, FliteVoicesConvert) {
  TALVORIN_REQUIRE_FIXTURES();
  ASSERT_TRUE(testing::OnPath("flite"));
  const ScopedEnv all("LC_ALL", "en_US.UTF-8");
  const std::string deck = FixturesDir() + "/decks/b02-several-slides.pptx";
  const std::pair<const char*, const char*> voices[] = {
      {"0", "rms"}, {"flite-slt", "slt"}, {"English (Scotland), male (Flite awb)", "awb"},
      {"flite-kal16", "kal16"}};
  for (const auto& [choice, flite_voice] : voices) {
    SCOPED_TRACE(choice);
    ScopedTemp temp;
    TempDir out;
    const Outcome r =
        Talvorin({"convert", "--quiet", "--voice", choice, "--rate", "0", "--out", out.path(), deck});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string chunk =
        OnlyRunFolder(temp.base() + "/talvorin-" + std::to_string(::getuid())) + "/output001.txt";
    ASSERT_EQ(Shell("mpg123 -q -w " + Quote(out / "decoded.wav") + " " +
                    Quote(out / "b02-several-slides.mp3")).status, 0);
    const std::string text = ReadFile(chunk);
    double speech_seconds = 0;
    for (std::size_t from = 0, k = 0; from <= text.size(); ++k) {
      const std::size_t end = std::min(text.find('\f', from), text.size());
      const std::string slide = text.substr(from, end - from);
      from = end + 1;
      if (slide.find_first_not_of(' ') == std::string::npos) continue;
      const std::string path = out / ("slide" + std::to_string(k));
      WriteFile(path + ".txt", slide);
      ASSERT_EQ(Shell("flite -voice " + std::string(flite_voice) + " -f " + Quote(path + ".txt") +
                      " -o " + Quote(path + ".wav")).status, 0);
      speech_seconds += WavSeconds(path + ".wav");
    }
    const double mp3_seconds = WavSeconds(out / "decoded.wav");
    EXPECT_GT(speech_seconds, 1.0);
    EXPECT_NEAR(mp3_seconds, speech_seconds, 0.5 + 0.1 * speech_seconds);
  }
}

// The samples of a WAV file mpg123 wrote (a 44-byte header), with its rate.
std::pair<std::vector<std::int16_t>, int> WavSamples(const std::string& path) {
  const std::string bytes = ReadFile(path);
  if (bytes.size() < 44) return {{}, 0};
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const int rate = byte(24) | byte(25) << 8 | byte(26) << 16;
  std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(byte(44 + 2 * i) | byte(45 + 2 * i) << 8);
  }
  return {samples, rate};
}

// Whatever the voice, the result measures the same loudness, and no peak
// between its samples comes near full scale; the volume lowers it from
// there. The many short slides at the slowest rate are spoken in several
// chunks, encoded one by one.
TEST(ConvertCommand, EveryVoiceGivesTheSameLoudness) {
  ASSERT_TRUE(testing::OnPath("mpg123"));
  const ScopedEnv all("LC_ALL", "en_US.UTF-8");
  TempDir in;
  const std::vector<std::string> talk = {
      "Good morning, and thank you all for coming to this short review of the year.",
      "Sales grew in every region, and the new product line sold twice as well as planned.",
      "Next year we open two more offices and hire forty engineers."};
  testing::WriteDeck(in / "talk.pptx", {"", "", {{"Review", {talk[0], talk[1]}, ""},
                                                   {"Plans", {talk[2]}, ""}}});
  // 52 short lines: at rate -10 a chunk holds at most 49.
  std::string many;
  for (int i = 0; i < 52; ++i) many += "Point " + std::to_string(i + 1) + " is made.\n";
  testing::WriteDeck(in / "long.pptx", {"", "", {{"", {many}, ""}}});
  struct Case {
    const char* voice;
    int volume;
    int rate;
    const char* deck;
  };
  std::vector<Case> cases = {
      {"flite-rms", 100, 0, "talk"},   {"flite-slt", 100, 0, "talk"},
      {"flite-awb", 100, 0, "talk"},   {"flite-kal16", 100, 0, "talk"},
      {"gmw/en", 100, 0, "talk"},      {"gmw/en-US", 100, 0, "talk"},
      {"gmw/de", 100, 0, "talk"},      {"roa/fr", 100, 0, "talk"},
      {"roa/es", 100, 0, "talk"},      {"roa/it", 100, 0, "talk"},
      {"flite-kal16", 50, 0, "talk"},  {"gmw/en", 25, 0, "talk"},
      {"flite-kal16", 100, -10, "long"},
  };
  // The optional engines' voices, where installed.
  const std::string voices = Talvorin({"voices"}).out;
  for (const char* optional : {"rhvoice-bdl", "pico-en-US", "pico-de-DE"}) {
    if (voices.find(std::string("\t") + optional + "\t") != std::string::npos) {
      cases.push_back({optional, 100, 0, "talk"});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.voice) + " at volume " + std::to_string(c.volume) + ", " + c.deck);
    ScopedTemp temp;
    TempDir out;
    const Outcome r = Talvorin({"convert", "--quiet", "--voice", c.voice, "--volume",
                                std::to_string(c.volume), "--rate", std::to_string(c.rate), "--out",
                                out.path(), in / (std::string(c.deck) + ".pptx")});
    ASSERT_EQ(r.status, 0) << r.err;
    if (std::string(c.deck) == "long") {
      const std::string work = temp.base() + "/talvorin-" + std::to_string(::getuid());
      EXPECT_TRUE(fs::exists(testing::OnlyRunFolder(work) + "/output002.txt"));  // two chunks
    }
    ASSERT_EQ(Shell("mpg123 -q -w " + Quote(out / "decoded.wav") + " " +
                    Quote(out / (std::string(c.deck) + ".mp3"))).status, 0);
    const auto [samples, rate] = WavSamples(out / "decoded.wav");
    ASSERT_GT(samples.size(), static_cast<std::size_t>(rate) * 3);
    const Loudness result = MeasureLoudness(samples, rate);
    EXPECT_NEAR(result.integrated, TargetLoudness(c.volume), 1.0);
    EXPECT_LE(result.true_peak, kTruePeakCeiling);
  }
}

// The bit rate of a constant-rate MPEG-2 Layer III frame header at the
// start of the result's audio, and its sample rate.
std::pair<int, int> FirstFrameRates(const std::string& mp3) {
  const std::string bytes = ReadFile(mp3);
  const std::uint64_t at = AudioStartOffset(mp3);
  if (at + 4 > bytes.size()) return {0, 0};
  const auto b = [&](std::uint64_t k) { return static_cast<unsigned char>(bytes[at + k]); };
  if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0 || ((b(1) >> 3) & 3) != 2) return {0, 0};
  static constexpr int kBitrates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static constexpr int kSampleRates[] = {22050, 24000, 16000, 0};
  return {kBitrates[b(2) >> 4], kSampleRates[(b(2) >> 2) & 3]};
}

TEST(ConvertCommand, BitrateMakesTheMp3AndIsReported) {
  TempDir in;
  testing::WriteDeck(in / "deck.pptx", {"", "", {{"Rates", {"A few words to encode at each rate."}, ""}}});
  const struct {
    const char* given;  // nullptr: no --bitrate
    int expected;
  } cases[] = {{nullptr, kDefaultMp3Bitrate}, {"8", 8}, {"64", 64}, {"160", 160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given == nullptr ? "default" : c.given);
    ScopedTemp temp;
    TempDir out;
    std::vector<std::string> args = {"convert", "--quiet", "--report", "-", "--out", out.path()};
    if (c.given != nullptr) args.insert(args.end(), {"--bitrate", c.given});
    args.push_back(in / "deck.pptx");
    const Outcome r = Talvorin(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"bitrate\":" + std::to_string(c.expected) + ","), std::string::npos)
        << r.out;
    // The sample rate stays, whatever the bit rate.
    EXPECT_EQ(FirstFrameRates(out / "deck.mp3"), std::make_pair(c.expected, 22050));
  }
  for (const char* refused : {"7", "320", "0", "64k", "", "-8"}) {
    SCOPED_TRACE(refused);
    const Outcome r = Talvorin({"convert", "--bitrate", refused, in / "deck.pptx"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("invalid value '" + std::string(refused) +
                         "' for --bitrate (one of 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, "
                         "128, 144, 160)"),
              std::string::npos)
        << r.err;
  }
}

// --slides reads only the slides named, their chapters keep their numbers;
// the pronunciation list named (or the user's own) rewrites what is read,
// its bad lines told once, in a single run and in jobs alike; a list that
// cannot be read stops the command before any work.
TEST(ConvertCommand, SlidesAndPronunciationList) {
  TempDir in;
  TempDir config;
  const testing::Deck deck{"", "", {{"", {"Slide one says SQL."}, ""},
                                    {"", {"Slide two."}, ""},
                                    {"Third", {"Slide three says SQL again."}, ""}}};
  testing::WriteDeck(in / "a.pptx", deck);
  testing::WriteDeck(in / "b.pptx", deck);
  fs::create_directories(config / "talvorin");
  WriteFile(config / "talvorin/pronunciation.txt", "SQL==sequel\nbroken line\n");
  const ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    ScopedTemp temp;
    TempDir out;
    const Outcome r = Talvorin({"convert", "--quiet", "--jobs", jobs, "--slides", "1,3", "--out",
                                out.path(), in / "a.pptx", in / "b.pptx"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The bad line is told once for the whole command.
    EXPECT_EQ(r.err, "talvorin: " + config / "talvorin/pronunciation.txt" +
                         ": line 2: a rule is written written==spoken; the line is skipped\n");
    for (const char* name : {"a.mp3", "b.mp3"}) {
      const Mp3Metadata metadata = ReadMp3Metadata(out / name);
      std::vector<std::string> titles;
      for (const Mp3Chapter& chapter : metadata.chapters) titles.push_back(chapter.title);
      EXPECT_EQ(titles, (std::vector<std::string>{"Slide 1", "Third"})) << name;
      EXPECT_NE(metadata.made_with.find("slides=1,3"), std::string::npos) << metadata.made_with;
    }
  }
  // What reaches the voice: the run's last chunk text.
  {
    ScopedTemp temp;
    TempDir out;
    ASSERT_EQ(Talvorin({"convert", "--quiet", "--slides", "3", "--out", out.path(), in / "a.pptx"}).status, 0);
    std::string spoken;
    for (const auto& entry : fs::recursive_directory_iterator(temp.base())) {
      if (entry.path().filename() == "output001.txt") spoken = ReadFile(entry.path());
    }
    EXPECT_NE(spoken.find("sequel again"), std::string::npos) << spoken;
    EXPECT_EQ(spoken.find("one"), std::string::npos) << spoken;
  }
  const Outcome missing =
      Talvorin({"convert", "--lexicon", in / "none.txt", "--out", in.path(), in / "a.pptx"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("none.txt"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(in / "a.mp3"));
}

// --voice auto speaks each presentation with a voice of the language its
// text is marked with, names that voice in the MP3's comment, and records
// the automatic choice, so that --update finds the results up to date.
TEST(ConvertCommand, AutomaticVoiceFollowsThePresentationsLanguage) {
  TempDir in;
  testing::WriteDeck(in / "deutsch.pptx", {"", "", {{"", {"Guten Morgen, wir sprechen heute über das Wetter."}, ""}},
                                           "de-DE"});
  testing::WriteDeck(in / "english.pptx", {"", "", {{"", {"Good morning, today we talk about the weather."}, ""}},
                                           "en-US"});
  ScopedTemp temp;
  TempDir out;
  const std::vector<std::string> args = {"convert", "--quiet", "--voice", "auto", "--report", "-",
                                         "--out", out.path(), in / "deutsch.pptx", in / "english.pptx"};
  const Outcome first = Talvorin(args);
  ASSERT_EQ(first.status, 0) << first.err;
  const struct {
    const char* mp3;
    const char* language;
  } cases[] = {{"deutsch.mp3", "de"}, {"english.mp3", "en"}};
  const std::string voices = Talvorin({"voices"}).out;
  for (const auto& c : cases) {
    const Mp3Metadata metadata = ReadMp3Metadata(out / c.mp3);
    EXPECT_NE(metadata.made_with.find("voice=auto;"), std::string::npos) << metadata.made_with;
    // The comment names the voice: "Voice: <description> [<name>]; ...".
    const auto open = metadata.comment.find('[');
    const auto close = metadata.comment.find(']');
    ASSERT_NE(close, std::string::npos) << metadata.comment;
    const std::string name = metadata.comment.substr(open + 1, close - open - 1);
    // That voice's line in the list gives its language.
    const auto line = voices.find("\t" + name + "\t");
    ASSERT_NE(line, std::string::npos) << name;
    const std::string language = voices.substr(line + name.size() + 2, 2);
    EXPECT_EQ(language, c.language) << c.mp3 << ": " << metadata.comment;
  }
  const Outcome again = Talvorin(args);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("\"status\":\"skipped\""), std::string::npos) << "no --update yet";
  std::vector<std::string> update = args;
  update.insert(update.begin() + 1, "--update");
  const Outcome skipped = Talvorin(update);
  ASSERT_EQ(skipped.status, 0) << skipped.err;
  const auto first_skip = skipped.out.find("\"status\":\"skipped\"");
  ASSERT_NE(first_skip, std::string::npos) << skipped.out;
  EXPECT_NE(skipped.out.find("\"status\":\"skipped\"", first_skip + 1), std::string::npos) << skipped.out;
}

// A dry run names an input that cannot be read, with the reason, instead
// of listing it as if it would be converted.
TEST(ConvertCommand, ADryRunNamesInputsThatCannotBeRead) {
  TempDir in;
  testing::WriteDeck(in / "talk.pptx", {"", "", {{"", {"Hello."}, ""}}});
  TempDir out;
  const Outcome dry = Talvorin({"convert", "--dry-run", "--out", out.path(), in / "missing.pptx",
                                in / "talk.pptx"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out, (in / "talk.pptx") + " -> " + (out / "talk.mp3") + "\n");
  EXPECT_NE(dry.err.find((in / "missing.pptx") + ": cannot be read: No such file or directory"),
            std::string::npos)
      << dry.err;
}

// --update takes only a result of the user's own for up to date: a file of
// another user's put at the result's name, a pipe (which would hang a
// reader) or a link is converted over, and nothing is read through them.
TEST(ConvertCommand, UpdateTakesOnlyTheUsersOwnResultForUpToDate) {
  TempDir in;
  testing::WriteDeck(in / "talk.pptx", {"", "", {{"", {"Hello."}, ""}}});
  ScopedTemp temp;
  TempDir out;
  const std::vector<std::string> args = {"convert", "--quiet", "--update", "--report", "-",
                                         "--out", out.path(), in / "talk.pptx"};
  ASSERT_EQ(Talvorin(args).status, 0);
  const std::string result = out / "talk.mp3";
  const std::string good = ReadFile(result);
  const Outcome skipped = Talvorin(args);
  ASSERT_NE(skipped.out.find("\"status\":\"skipped\""), std::string::npos) << skipped.out;

  const struct {
    const char* what;
    std::function<bool()> plant;  // false: cannot be planted here
  } cases[] = {
      {"another user's file",
       [&] {
         WriteFile(result, good);
         return ::geteuid() == 0 && ::chown(result.c_str(), 4242, 4242) == 0;
       }},
      {"a pipe", [&] { return ::mkfifo(result.c_str(), 0600) == 0; }},
      {"a link to an up-to-date copy",
       [&] {
         WriteFile(in / "copy.mp3", good);
         return ::symlink((in / "copy.mp3").c_str(), result.c_str()) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(result);
    if (!c.plant()) {
      std::cout << "skipped: " << c.what << " cannot be made by this user\n";
      continue;
    }
    const Outcome again = Talvorin(args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\"status\":\"converted\""), std::string::npos) << again.out;
    struct stat st {};
    ASSERT_EQ(::lstat(result.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

// A deck converted with each optional engine's voice (where installed)
// becomes an MP3 that decodes to speech of a plausible length.
TEST(ConvertCommand, OptionalEngineVoicesConvert) {
  TALVORIN_REQUIRE_FIXTURES();
  const ScopedEnv all("LC_ALL", "en_US.UTF-8");
  const std::string deck = FixturesDir() + "/decks/b02-several-slides.pptx";
  const std::pair<const char*, const char*> voices[] = {
      {"rhvoice-bdl", "librhvoice5 and rhvoice-english (non-free)"},
      {"pico-en-GB", "libttspico0 and libttspico-data (non-free)"},
  };
  int converted = 0;
  for (const auto& [voice, packages] : voices) {
    SCOPED_TRACE(voice);
    if (Talvorin({"voices"}).out.find(std::string("\t") + voice + "\t") == std::string::npos) {
      std::cout << "skipped: " << voice << " is not installed (" << packages << ")\n";
      continue;
    }
    ScopedTemp temp;
    TempDir out;
    const Outcome r =
        Talvorin({"convert", "--quiet", "--voice", voice, "--rate", "0", "--out", out.path(), deck});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Shell("mpg123 -q -w " + Quote(out / "decoded.wav") + " " +
                    Quote(out / "b02-several-slides.mp3")).status, 0);
    EXPECT_GT(WavSeconds(out / "decoded.wav"), 2.0);
    EXPECT_LT(WavSeconds(out / "decoded.wav"), 120.0);
    ++converted;
  }
  if (converted == 0) GTEST_SKIP() << "neither RHVoice nor Pico is installed";
}

// Every fixture deck with text becomes an MP3 that decodes.
TEST(ConvertCommand, FixtureDecksBecomeMp3FilesThatDecode) {
  TALVORIN_REQUIRE_FIXTURES();
  ASSERT_TRUE(testing::OnPath("mpg123"));
  ScopedTemp temp;
  TempDir out;
  std::vector<std::string> decks;
  for (const auto& e : fs::directory_iterator(FixturesDir() + "/decks")) {
    const std::string path = e.path();
    if (path.size() < 5 || path.ends_with(".txt") || path.ends_with(".md")) continue;
    const std::string expected = ReadFile(path + ".expected.txt");
    const bool has_words = std::any_of(expected.begin(), expected.end(),
                                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    const bool legacy = !path.ends_with(".pptx");
    if (has_words && (!legacy || testing::OnPath("soffice"))) decks.push_back(path);
  }
  ASSERT_GE(decks.size(), 10u);
  // Decks of one name in several formats would become one MP3 file: each
  // round takes at most one of a name, into a folder of its own.
  std::map<std::string, int> rounds_of_name;
  std::map<std::string, std::string> folder_of_deck;
  std::vector<std::vector<std::string>> rounds;
  for (const std::string& deck : decks) {
    const int round = rounds_of_name[fs::path(deck).stem()]++;
    if (static_cast<int>(rounds.size()) <= round) rounds.emplace_back();
    rounds[round].push_back(deck);
    folder_of_deck[deck] = out / std::to_string(round);
  }
  for (std::size_t round = 0; round < rounds.size(); ++round) {
    fs::create_directories(out / std::to_string(round));
    std::vector<std::string> args = {"convert", "--quiet", "--voice", "gmw/en", "--rate", "10",
                                     "--out", out / std::to_string(round)};
    args.insert(args.end(), rounds[round].begin(), rounds[round].end());
    const Outcome r = Talvorin(args);
    EXPECT_EQ(r.status, 0) << r.err;
  }

  for (const std::string& deck : decks) {
    std::string base = fs::path(deck).stem();
    const std::string mp3 = folder_of_deck[deck] + "/" + base + ".mp3";
    ASSERT_TRUE(fs::exists(mp3)) << mp3;
    const std::string decoded = folder_of_deck[deck] + "/" + base + ".decoded.wav";
    ASSERT_EQ(Shell("mpg123 -q -w " + Quote(decoded) + " " + Quote(mp3)).status, 0) << mp3;
    EXPECT_GT(WavSeconds(decoded), 0.2) << mp3;
  }
  // The work folder keeps chunk text files only, in the folder of the run
  // that made them (a batch's in the folders of its jobs).
  const std::string work = temp.base() + "/talvorin-" + std::to_string(::getuid());
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    const std::string name = e.path().filename();
    if (e.is_directory()) {
      EXPECT_TRUE(name.starts_with("run-") || name.starts_with("job-") ||
                  name == fs::path(work).filename())
          << e.path();
      continue;
    }
    EXPECT_NE(e.path().parent_path(), work) << e.path();
    EXPECT_TRUE(name.starts_with("output") && name.ends_with(".txt") && name != "output.txt") << e.path();
  }
}

TEST(ConvertCommand, TheMp3LastsAsLongAsTheSpeech) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  TempDir out;
  const std::string deck = FixturesDir() + "/decks/b02-several-slides.pptx";
  const Outcome r = Talvorin(
      {"convert", "--quiet", "--voice", "gmw/en", "--rate", "0", "--out", out.path(), deck});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string chunk =
        OnlyRunFolder(temp.base() + "/talvorin-" + std::to_string(::getuid())) + "/output001.txt";
  ASSERT_TRUE(fs::exists(chunk));
  ASSERT_EQ(Shell("mpg123 -q -w " + Quote(out / "decoded.wav") + " " + Quote(out / "b02-several-slides.mp3")).status, 0);
  ASSERT_EQ(Shell("espeak-ng -s 175 -w " + Quote(out / "direct.wav") + " -f " + Quote(chunk)).status, 0);
  const double mp3_seconds = WavSeconds(out / "decoded.wav");
  const double speech_seconds = WavSeconds(out / "direct.wav");
  EXPECT_GT(speech_seconds, 1.0);
  EXPECT_NEAR(mp3_seconds, speech_seconds, 0.25 + 0.05 * speech_seconds);
}

TEST(ConvertCommand, FoldersAreScannedAndResultsGoBesideWithBeside) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  TempDir tree;
  fs::create_directories(tree / "sub");
  fs::copy_file(FixturesDir() + "/decks/b01-two-textboxes.pptx", tree / "sub/talk.pptx");
  fs::copy_file(FixturesDir() + "/decks/b01-two-textboxes.pptx", tree / "ignored.key");
  std::ofstream(tree / "sub/notes.txt") << "not a presentation";
  const Outcome r = Talvorin({"convert", "--beside", tree.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(tree / "sub/talk.mp3"));
  EXPECT_FALSE(fs::exists(tree / "ignored.mp3"));
  EXPECT_NE(r.err.find("[1/1]"), std::string::npos) << r.err;  // one progress line per file
  EXPECT_NE(r.err.find("talvorin: 1 converted, 0 skipped, 0 failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Done."), std::string::npos) << r.err;
}

TEST(ConvertCommand, UnreadableFilesAreListedAndTheStatusIsOne) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  TempDir out;
  const std::string bad = FixturesDir() + "/malformed/text-renamed.pptx";
  const std::string good = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  const Outcome r = Talvorin({"convert", "--quiet", "--out", out.path(), bad, good});
  EXPECT_EQ(r.status, 1);
  // One line for the problem, naming the file; no report box.
  EXPECT_NE(r.err.find("talvorin: " + bad + ": "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Application Error"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("line "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("@"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(out / "b01-two-textboxes.mp3"));
  EXPECT_FALSE(fs::exists(out / "text-renamed.mp3"));
}

// Output that cannot be written is a failure, never a silent success.
TEST(ConvertCommand, AFullStandardOutputIsAFailure) {
  TALVORIN_REQUIRE_FIXTURES();
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  const std::vector<std::string> commands[] = {
      {"text", deck}, {"voices"}, {"--help"}, {"--version"}};
  for (const auto& args : commands) {
    std::string command = Quote(TalvorinBinary());
    for (const auto& a : args) command += " " + Quote(a);
    TempDir capture;
    const int raw = std::system((command + " >/dev/full 2>" + Quote(capture / "err")).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << args[0];
    EXPECT_NE(ReadFile(capture / "err").find("cannot write to standard output: No space left"),
              std::string::npos)
        << args[0] << ": " << ReadFile(capture / "err");
  }
}

// A deck whose slides hold no text is not converted: no MP3 of silence, the
// reason told, the status 1; the decks with text beside it are converted.
TEST(ConvertCommand, ADeckWithoutTextIsNotConverted) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  TempDir out;
  const std::string empty = FixturesDir() + "/decks/b05b-only-picture-single-slide.pptx";
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  for (const char* jobs : {"1", "2"}) {
    const Outcome r = Talvorin({"convert", "-j", jobs, "--out", out.path(), empty, deck});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(fs::exists(out / "b05b-only-picture-single-slide.mp3")) << jobs;
    EXPECT_TRUE(fs::exists(out / "b01-two-textboxes.mp3")) << jobs;
    EXPECT_NE(r.err.find("talvorin: " + empty + ": no text to speak\n"), std::string::npos)
        << jobs << r.err;
    EXPECT_NE(r.err.find("1 converted, 0 skipped, 1 failed"), std::string::npos) << r.err;
  }
}

// A folder gives the presentations of every format read by default, and
// those of the --ext list when one is given.
TEST(ConvertCommand, ExtensionListsChooseTheFilesOfAFolder) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  TempDir in, out;
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  for (const char* name : {"a.pptx", "b.odp", "c.fodp", "d.otp", "e.ppsx", "f.potx", "g.key",
                           "h.PPT", "i.txt"}) {
    fs::copy_file(deck, in / name);
  }
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "a b c d e f h"},
      {{"--ext", "odp"}, "b"},
      {{"--ext", "pptx,odp"}, "a b"},
      {{"--ext", ".fodp, *.otp"}, "c d"},
      {{"--ext", "ppt*,key"}, "a g h"},
      {{"--ext=txt"}, "i"},
  };
  for (const auto& [ext, want] : cases) {
    std::vector<std::string> args = {"convert", "--dry-run", "--out", out.path()};
    args.insert(args.end(), ext.begin(), ext.end());
    args.push_back(in.path());
    const Outcome r = Talvorin(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string found;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const std::string source = line.substr(0, line.find(" -> "));
      found += (found.empty() ? "" : " ") + FileNameOf(source).substr(0, 1);
    }
    EXPECT_EQ(found, want) << ::testing::PrintToString(ext) << r.out;
  }
}

// --quiet is silent when all goes well; a '+' before the rate is taken; what
// is no usage of the program at all exits with 2.
TEST(ConvertCommand, QuietRatesAndUsageStatus) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  TempDir out, empty;
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  const Outcome quiet = Talvorin({"convert", "--quiet", "--rate", "+5", "--out", out.path(), deck});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(fs::exists(out / "b01-two-textboxes.mp3"));
  EXPECT_EQ(Talvorin({"convert", "--quiet", "--rate", "+-5", deck}).status, 2);
  const Outcome none = Talvorin({"convert", "--out", out.path(), empty.path()});
  EXPECT_EQ(none.status, 2) << none.err;
  EXPECT_NE(none.err.find("no presentation found"), std::string::npos) << none.err;
}

// A file name cannot drive the terminal, and one holding a line break is
// quoted in the list of files not converted.
TEST(ConvertCommand, ControlCharactersInNamesAreEscaped) {
  ScopedTemp temp;
  TempDir in, out;
  const std::string name = std::string("evil\x1b]0;owned\x07\nname.pptx");
  WriteFile(in / name, "not a presentation");
  const Outcome r = Talvorin({"convert", "--out", out.path(), in / name});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("talvorin: " + in.path() + "/evil\\x1B]0;owned\\x07\\x0Aname.pptx: "),
            std::string::npos)
      << r.err;
  const Outcome text = Talvorin({"text", in / name});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err.find('\x1b'), std::string::npos) << text.err;
}

// Two presentations that would become one MP3 file are refused before any
// work, and both are named.
TEST(ConvertCommand, TwoInputsWithOneResultAreRefused) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  TempDir in, out;
  fs::create_directories(in / "one");
  fs::create_directories(in / "two");
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  fs::copy_file(deck, in / "one/talk.pptx");
  fs::copy_file(deck, in / "two/talk.pptx");
  fs::copy_file(deck, in / "one/other.pptx");
  const Outcome r = Talvorin({"convert", "--out", out.path(), in / "one/talk.pptx",
                              in / "one/other.pptx", in / "two/talk.pptx"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'" + (in / "one/talk.pptx") + "' and '" + (in / "two/talk.pptx") +
                       "' would both become '" + (out / "talk.mp3") + "'"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(out.path()));
  // Beside each presentation they do not meet.
  EXPECT_EQ(Talvorin({"convert", "--quiet", "--beside", in / "one/talk.pptx",
                      in / "two/talk.pptx"})
                .status,
            0);
}

// The legacy presentations of a run are converted with one start of
// LibreOffice, whatever comes between them, and each becomes its MP3 file.
TEST(ConvertCommand, LegacyFilesOfARunShareOneOfficeStart) {
  TALVORIN_REQUIRE_FIXTURES();
  if (!testing::OnPath("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  for (const std::string jobs : {"1", "3"}) {
    SCOPED_TRACE("--jobs " + jobs);
    TempDir temp, bin, out;
    const std::string real = Shell("command -v soffice").out;
    WriteFile(bin / "soffice", "#!/bin/sh\necho start >> " + Quote(bin / "starts") + "\nexec " +
                                   Quote(real.substr(0, real.find('\n'))) + " \"$@\"\n");
    ::chmod((bin / "soffice").c_str(), 0755);
    const std::string decks = FixturesDir() + "/decks/";
    const std::vector<std::string> files = {
        decks + "b15-mixed.ppt", decks + "b01-two-textboxes.pptx", decks + "b15-mixed.odp",
        decks + "b16-several-slides.pps"};
    std::string command =
        "env PATH=" + Quote(bin.path() + ":" + ::getenv("PATH")) +
        " TEMP=" + Quote(temp.path()) + " " + Quote(TalvorinBinary()) +
        " convert --quiet --beside --rate 10 --jobs " + jobs;
    // Copies with names of their own: each result lands beside its copy.
    TempDir in;
    for (const std::string& file : files) {
      const std::string copy =
          in / (fs::path(file).stem().string() + fs::path(file).extension().string().substr(1) +
                fs::path(file).extension().string());
      WriteFile(copy, ReadFile(file));
      command += " " + Quote(copy);
    }
    const Outcome r = Shell(command);
    EXPECT_EQ(r.status, 0) << r.err;
    int mp3 = 0;
    for (const auto& e : fs::directory_iterator(in.path())) mp3 += e.path().extension() == ".mp3";
    EXPECT_EQ(mp3, 4);
    const std::string starts = ReadFile(bin / "starts");
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1)
        << "LibreOffice started once per file";
  }
}

// One job or several, a run means the same: the files not converted are
// listed in input order, each file's messages come in input order, and
// every readable file is converted. Without a terminal one line is written
// per file.
TEST(ConvertCommand, JobsKeepTheInputOrderOfMessagesAndResults) {
  TALVORIN_REQUIRE_FIXTURES();
  for (const std::string jobs : {"1", "3"}) {
    SCOPED_TRACE("--jobs " + jobs);
    ScopedTemp temp;
    TempDir in, out;
    const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
    const std::string bad = FixturesDir() + "/malformed/text-renamed.pptx";
    fs::copy_file(deck, in / "one.pptx");
    fs::copy_file(deck, in / "two.pptx");
    const std::vector<std::string> inputs = {bad, in / "one.pptx", in / "missing.pptx",
                                             in / "two.pptx"};
    std::vector<std::string> args = {"convert", "--jobs", jobs, "--out", out.path()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Outcome r = Talvorin(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(fs::exists(out / "one.mp3"));
    EXPECT_TRUE(fs::exists(out / "two.mp3"));
    const std::size_t bad_message = r.err.find("talvorin: " + bad + ": Cannot read: ");
    const std::size_t missing_message =
        r.err.find("talvorin: " + (in / "missing.pptx") + ": Cannot read: No such file");
    ASSERT_NE(bad_message, std::string::npos) << r.err;
    ASSERT_NE(missing_message, std::string::npos) << r.err;
    EXPECT_LT(bad_message, missing_message) << r.err;
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = r.err.find("talvorin: [", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, inputs.size()) << r.err;
    for (const char* mp3 : {"one.mp3", "two.mp3"}) {
      ASSERT_EQ(Shell("mpg123 -q -w " + Quote(out / "decoded.wav") + " " + Quote(out / mp3)).status,
                0);
      EXPECT_GT(WavSeconds(out / "decoded.wav"), 0.2) << mp3;
    }
  }
}

// A folder's tree is mirrored below the output folder, so that files of one
// name in different sub-folders keep their results; two that would still
// meet are refused before any work.
TEST(ConvertCommand, AFolderTreeIsMirroredBelowTheOutputFolder) {
  TALVORIN_REQUIRE_FIXTURES();
  for (const std::string jobs : {"1", "2"}) {
    SCOPED_TRACE("--jobs " + jobs);
    ScopedTemp temp;
    TempDir in, out;
    const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
    fs::create_directories(in / "course/lecture1");
    fs::create_directories(in / "course/lecture2/extra");
    fs::copy_file(deck, in / "course/lecture1/slides.pptx");
    fs::copy_file(deck, in / "course/lecture2/slides.pptx");
    fs::copy_file(deck, in / "course/lecture2/extra/notes.pptx");
    fs::copy_file(deck, in / "course/intro.pptx");
    fs::copy_file(deck, in / "single.pptx");
    const Outcome r = Talvorin(
        {"convert", "--quiet", "--jobs", jobs, "--out", out.path(), in / "course", in / "single.pptx"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* result : {"lecture1/slides.mp3", "lecture2/slides.mp3",
                                     "lecture2/extra/notes.mp3", "intro.mp3", "single.mp3"}) {
      EXPECT_GT(fs::file_size(out / result), 1000u) << result;
    }

    // Both folders hold a top-level slides.pptx: one result for two files.
    TempDir other;
    fs::create_directories(in / "again");
    fs::copy_file(deck, in / "again/slides.pptx");
    fs::copy_file(deck, in / "course/slides.pptx");
    const Outcome clash =
        Talvorin({"convert", "--jobs", jobs, "--out", other.path(), in / "course", in / "again"});
    EXPECT_EQ(clash.status, 2) << clash.err;
    EXPECT_NE(clash.err.find("would both become '" + (other / "slides.mp3") + "'"),
              std::string::npos)
        << clash.err;
    EXPECT_TRUE(fs::is_empty(other.path()));
    fs::remove(in / "again/slides.pptx");
    fs::remove(in / "course/slides.pptx");
  }
}

// Links others could plant: one in the output tree does not lead results
// out of it, one in an input tree to a folder outside it is not followed
// unless asked for; inputs that give nothing are named.
TEST(ConvertCommand, LinksInSharedTreesAndEmptyInputs) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  TempDir in, out, victim, outside;
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  fs::create_directories(in / "sub");
  fs::copy_file(deck, in / "sub/talk.pptx");
  WriteFile(victim / "talk.mp3", "the victim's own");
  fs::create_directory_symlink(victim.path(), out / "sub");
  const Outcome planted = Talvorin({"convert", "--quiet", "--out", out.path(), in.path()});
  EXPECT_EQ(planted.status, 2) << planted.err;
  EXPECT_NE(planted.err.find("'" + (out / "sub") + "': it is a symbolic link"), std::string::npos)
      << planted.err;
  EXPECT_EQ(ReadFile(victim / "talk.mp3"), "the victim's own");

  // An input tree with a link to a folder outside it, and one inside it.
  fs::remove(out / "sub");
  fs::copy_file(deck, outside / "private.pptx");
  fs::create_directory_symlink(outside.path(), in / "elsewhere");
  fs::create_directory_symlink(in / "sub", in / "sub-alias");  // listed once, as "sub"
  const Outcome kept = Talvorin({"convert", "--quiet", "--out", out.path(), in.path()});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(fs::exists(out / "sub/talk.mp3"));
  EXPECT_FALSE(fs::exists(out / "elsewhere"));
  const Outcome followed =
      Talvorin({"convert", "--quiet", "--follow-links", "--out", out.path(), in.path()});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_TRUE(fs::exists(out / "elsewhere/private.mp3"));

  // A folder without a presentation beside one with; an output "folder"
  // that is a file.
  TempDir empty;
  const Outcome named = Talvorin({"convert", "--quiet", "--out", out.path(), empty.path(), deck});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.err.find("talvorin: " + empty.path() + ": no presentation (*.ppt*;"),
            std::string::npos)
      << named.err;
  WriteFile(out / "file", "x");
  const Outcome not_folder = Talvorin({"convert", "--out", out / "file", deck});
  EXPECT_EQ(not_folder.status, 2);
  EXPECT_NE(not_folder.err.find("is not a folder"), std::string::npos) << not_folder.err;
}

// A collection: inputs from a list, shares of it, a dry run, a report, and
// a rerun that converts only what is missing or out of date.
TEST(ConvertCommand, CollectionsResumeShareAndReport) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  TempDir in, out, lists;
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  const std::vector<std::string> names = {"x/one.pptx", "x/two.pptx", "y/three.pptx"};
  std::string nul_list;
  for (const std::string& name : names) {
    fs::create_directories(fs::path(in / name).parent_path());
    fs::copy_file(deck, in / name);
    nul_list += (in / name) + std::string(1, '\0');
  }
  WriteFile(lists / "nul", nul_list);
  const std::vector<std::string> base_args = {"convert", "--quiet", "--jobs", "1", "--out",
                                              out.path(), "--base", in.path(),
                                              "--files-from", lists / "nul", "--null"};
  auto with = [&base_args](std::vector<std::string> more) {
    std::vector<std::string> args = base_args;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };

  // The shares of a dry run cover every input once and convert nothing.
  std::string shares;
  for (const char* shard : {"1/2", "2/2"}) {
    const Outcome r = Talvorin(with({"--shard", shard, "--dry-run"}));
    EXPECT_EQ(r.status, 0) << r.err;
    shares += r.out;
  }
  for (const std::string& name : names) {
    const std::string result = (out / name).substr(0, (out / name).size() - 5) + ".mp3";
    EXPECT_NE(shares.find((in / name) + " -> " + result + "\n"), std::string::npos) << shares;
  }
  EXPECT_EQ(std::count(shares.begin(), shares.end(), '\n'), 3) << shares;
  EXPECT_TRUE(fs::is_empty(out.path()));

  // The first share, then everything with --update: the rest is converted,
  // the first share's results stand; the report has one line per input in
  // input order.
  EXPECT_EQ(Talvorin(with({"--shard", "1/2"})).status, 0);
  const Outcome rest = Talvorin(with({"--update", "--report", "-"}));
  EXPECT_EQ(rest.status, 0) << rest.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = rest.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(rest.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u) << rest.out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("{\"source\":\"" + (in / names[i]) + "\"")) << lines[i];
    EXPECT_NE(lines[i].find("\"slides\":1,"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("\"audio_seconds\":"), std::string::npos) << lines[i];
  }
  // Sorted by path, the first share holds one.pptx and three.pptx.
  EXPECT_NE(lines[0].find("\"status\":\"skipped\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"status\":\"converted\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"status\":\"skipped\""), std::string::npos) << lines[2];

  // Made again: a newer presentation, or other choices.
  const auto later = fs::last_write_time(out / "x/two.mp3") + std::chrono::seconds(5);
  fs::last_write_time(in / "x/two.pptx", later);
  const Outcome again = Talvorin(with({"--update", "--dry-run", "--rate", "2"}));
  EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '>'), 3) << again.out;
  const Outcome newer = Talvorin(with({"--update", "--dry-run"}));
  EXPECT_EQ(std::count(newer.out.begin(), newer.out.end(), '>'), 1) << newer.out;
  EXPECT_NE(newer.out.find("two.pptx -> "), std::string::npos) << newer.out;

  // An input outside the base folder is refused before any work.
  const Outcome outside = Talvorin({"convert", "--out", out.path(), "--base", (in / "x"),
                                    in / "y/three.pptx"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_NE(outside.err.find("is not below --base"), std::string::npos) << outside.err;
  // So is one that climbs out of it on its way (its mirror would climb out
  // of the output folder).
  const Outcome climbing = Talvorin({"convert", "--dry-run", "--out", out.path(), "--base",
                                     (in / "x"), in / "x/../y/three.pptx"});
  EXPECT_EQ(climbing.status, 2);
  EXPECT_NE(climbing.err.find("is not below --base"), std::string::npos) << climbing.err;
  EXPECT_EQ(climbing.out, "");
}

}  // namespace
}  // namespace talvorin

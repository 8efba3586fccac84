// Speech in a worker process: crashes of the engine cost only the text that
// causes them, the same text always gives the same bytes, and the window
// stays alive while a worker runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>

#include "process/child_registry.h"
#include "conversion/speech_in_worker.h"
#include "core/work_text.h"
#include "speech/engine_set.h"
#include "support/fake_ui.h"
#include "support/make_pptx.h"
#include "support/test_paths.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeUi;
using testing::Gone;
using testing::ReadFile;
using testing::TalvorinBinary;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteTextPresentation;

// libespeak-ng 1.51 aborts ("stack smashing detected") on a long run of
// one-letter abbreviations in one sentence.
std::string CrashingText() {
  std::string text;
  for (int k = 0; k < 130; ++k) text += std::string(1, static_cast<char>('a' + k % 26)) + ".";
  return text;
}
// The slide that first showed the crash: no piece of it crashes alone.
std::string EgSlide() {
  std::string text;
  for (int k = 0; k < 60; ++k) text += "e.g. ";
  return text;
}

// Both engines, for their voice names; the speaking happens in workers.
const SpeechEngine& Engines() {
  static std::unique_ptr<SpeechEngine> engines = OpenSpeechEngines();
  return *engines;
}

SpeechSettings Voice(const std::string& name, int rate = 0) {
  const auto index = FindVoice(Engines().Voices(), name);
  EXPECT_TRUE(index.has_value()) << name;
  return SpeechSettings{100, rate, index.value_or(0)};
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class SpeechWorkerTest : public ::testing::Test {
 protected:
  TempDir work_;
  // The worker runs in the folder by its descriptor, given names in it.
  Fd folder_fd_{::open(work_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  FolderRef folder_{folder_fd_.get(), work_.path()};
  FakeUi ui_;
  ChildRegistry children_;

  std::string Chunk(const std::string& name, const std::string& text) {
    WriteFile(work_ / name, text);
    return work_ / name;
  }
  void Speak(const std::string& chunk, const std::string& wav, const SpeechSettings& settings,
             const std::vector<std::string>& worker = SpeechWorkerCommand(),
             const SpeechProgress& progress = {}) {
    SpeakChunkInWorker(ui_, children_, &Engines(), settings, folder_, FileNameOf(chunk),
                       FileNameOf(wav), "/decks/talk.pptx", 1, worker, false, progress);
  }
};

TEST_F(SpeechWorkerTest, SameTextGivesTheSameBytesWhateverWasSpokenBefore) {
  const std::string a = Chunk("a.txt", "the same words, spoken twice. e.g. this one.");
  const std::string b = Chunk("b.txt", "something quite different comes between them!");
  for (const char* voice : {"gmw/en", "flite-slt", "flite-kal16"}) {
    SCOPED_TRACE(voice);
    Speak(a, work_ / "first.wav", Voice(voice, 3));
    Speak(b, work_ / "between.wav", Voice(voice, -7));
    Speak(a, work_ / "again.wav", Voice(voice, 3));
    const std::string first = ReadFile(work_ / "first.wav");
    EXPECT_GT(first.size(), 10000u);
    EXPECT_EQ(first, ReadFile(work_ / "again.wav"));
  }
  EXPECT_TRUE(ui_.messages.empty()) << ::testing::PrintToString(ui_.MessageTexts());
}

TEST_F(SpeechWorkerTest, OnlyThePieceThatKillsTheEngineIsLeftOut) {
  struct Case {
    const char* what;
    std::string text;
    bool wav;                       // something could be spoken
    std::vector<LeftOutPiece> told;  // the left-out pieces named to the user
  };
  const std::string crash = CrashingText();
  const Case cases[] = {
      {"the slide that first crashed", EgSlide(), true, {}},
      {"a crashing sentence between good ones",
       "good words first. " + crash + " good words after. and more.", true, {{4, crash + " "}}},
      {"two crashing sentences", crash + " in between. " + crash, true,
       {{4, crash + " "}, {4, crash}}},
      {"on the chunk's second slide", "fine words.\f" + crash + " more fine words.", true,
       {{5, crash + " "}}},
      {"nothing but the crash", crash, false, {{4, crash}}},
      {"a pause before the crash", "fine words." + PauseToken(800) + crash, true, {{4, crash}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUi ui;
    const std::string chunk = Chunk("output001.txt", c.text);
    const std::string wav = work_ / "output001.wav";
    // The chunk starts on the presentation's fourth slide.
    const ChunkSpeech spoken =
        SpeakChunkInWorker(ui, children_, &Engines(), Voice("gmw/en"), folder_,
                           "output001.txt", "output001.wav", "/decks/talk.pptx", 4);
    EXPECT_EQ(spoken.left_out.size(), c.told.size());
    EXPECT_EQ(FileExists(wav), c.wav);
    if (c.wav) {
      EXPECT_GT(ReadFile(wav).size(), 20000u);
    }
    if (c.told.empty()) {
      EXPECT_TRUE(ui.messages.empty()) << ::testing::PrintToString(ui.MessageTexts());
    } else {
      EXPECT_EQ(ui.MessageTexts(),
                std::vector<std::string>{LeftOutMessage("/decks/talk.pptx", c.told)});
      EXPECT_NE(ui.MessageTexts().front().find("slide " + std::to_string(c.told.front().slide) + ": \""),
                std::string::npos);
    }
    // Nothing but the chunk and its WAV stays in the work folder.
    std::vector<std::string> expected{"output001.txt"};
    if (c.wav) expected.push_back("output001.wav");
    EXPECT_EQ(FolderEntries(work_.path()), expected);
    ::unlink(wav.c_str());
  }
  EXPECT_EQ(children_.Count(), 0u);
}

// A pause is that much silence, exactly, on its slide; a slide of a pause
// alone holds no words.
TEST_F(SpeechWorkerTest, PausesAreSilenceOfTheirLength) {
  const std::string chunk =
      Chunk("output001.txt", "first words." + PauseToken(1500) + "second words.\f" + PauseToken(700));
  const ChunkSpeech spoken = SpeakChunkInWorker(ui_, children_, &Engines(), Voice("flite-rms"),
                                                folder_, "output001.txt", "output001.wav",
                                                "/decks/talk.pptx", 1);
  ASSERT_EQ(spoken.slides.size(), 2u);
  EXPECT_TRUE(spoken.slides[0].words);
  EXPECT_FALSE(spoken.slides[1].words);
  EXPECT_EQ(spoken.slides[1].samples, 700u * 22050 / 1000);
  const std::string wav = ReadFile(work_ / "output001.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ((wav.size() - 44) / 2, spoken.slides[0].samples + spoken.slides[1].samples);
  // The longest run of silent samples in the first slide: the pause, with
  // whatever silence the voice ends and starts its words with.
  std::size_t run = 0;
  std::size_t longest = 0;
  for (std::size_t i = 44; i + 1 < 44 + spoken.slides[0].samples * 2; i += 2) {
    run = wav[i] == 0 && wav[i + 1] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_GE(longest, 1500u * 22050 / 1000);
  EXPECT_LT(longest, 2500u * 22050 / 1000);
  EXPECT_TRUE(ui_.messages.empty()) << ::testing::PrintToString(ui_.MessageTexts());
}

TEST(LeftOutMessageTest, NamesTheFileAndTheFirstSixtyCharactersOfEachPiece) {
  const std::string long_piece = "  " + std::string(70, 'x') + " ";
  // 61 two-byte characters: the cut falls after the 60th, never inside one.
  std::string umlauts;
  for (int k = 0; k < 61; ++k) umlauts += "\xC3\xBC";
  EXPECT_EQ(LeftOutMessage("/d/talk.pptx", {{1, long_piece}, {3, " a.b.c. "}, {12, umlauts}}),
            "Some text of /d/talk.pptx could not be spoken and was left out:\r\nslide 1: \"" +
                std::string(60, 'x') + "\"\r\nslide 3: \"a.b.c.\"\r\nslide 12: \"" +
                umlauts.substr(0, 120) + "\"");
  // Many pieces: the first ten, and how many more.
  const std::vector<LeftOutPiece> many(13, LeftOutPiece{2, "x."});
  const std::string text = LeftOutMessage("/d/talk.pptx", many);
  std::size_t shown = 0;
  for (auto at = text.find("slide 2: "); at != std::string::npos; at = text.find("slide 2: ", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, 10u);
  EXPECT_TRUE(text.ends_with("\r\nand 3 more")) << text;
}

TEST_F(SpeechWorkerTest, AVoiceTheWorkerCannotLoadIsToldAndLeavesNoWav) {
  struct UnknownVoice : SpeechEngine {
    std::vector<VoiceInfo> voices{{"no-such-voice", "Nobody", "espeak-ng", "en"}};
    const std::vector<VoiceInfo>& Voices() const override { return voices; }
    void SpeakToWav(std::string_view, const std::string&, const SpeechSettings&) override {}
    void SpeakAloud(std::string_view, const SpeechSettings&) override {}
  } engine;
  const std::string wav = work_ / "output001.wav";
  Chunk("output001.txt", "words.");
  SpeakChunkInWorker(ui_, children_, &engine, SpeechSettings{100, 0, 0}, folder_,
                     "output001.txt", FileNameOf(wav), "/decks/talk.pptx", 1);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].text.find("no-such-voice"), std::string::npos);
  EXPECT_NE(ui_.messages[0].text.find("\r\rPlease try selecting another voice from the dropdown."),
            std::string::npos);
  EXPECT_FALSE(FileExists(wav));
}

// ---- the wait -----------------------------------------------------------------

// A stand-in worker (its last argument the WAV file) that writes its pid to
// `dir`/worker.pid, waits for the file `dir`/go (giving up after a minute)
// and then writes its WAV file.
std::vector<std::string> FlagWorker(const TempDir& dir) {
  WriteFile(dir / "flag-worker",
            "#!/bin/sh\necho '{\"spoken\":3}'\necho $$ > '" + dir / "worker.pid" + "'\n"
            "i=0; while [ ! -e '" + dir / "go" + "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n"
            "for last; do :; done\nprintf RIFF > \"$last\"\n");
  ::chmod((dir / "flag-worker").c_str(), 0755);
  return {dir / "flag-worker"};
}

TEST_F(SpeechWorkerTest, TheWorkersReportIsReadWhileItRuns) {
  // The worker tells how far it is, then ends only once the caller has heard
  // it: a wait that read its report only at its end would never see it end.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;
  const auto progress = [&](std::uint64_t spoken, std::uint64_t total) {
    heard.emplace_back(spoken, total);
    if (heard.size() == 1) WriteFile(work_ / "go", "");
  };
  const std::string wav = work_ / "output001.wav";
  Speak(Chunk("output001.txt", "words."), wav, Voice("gmw/en"), FlagWorker(work_), progress);
  EXPECT_TRUE(FileExists(wav)) << "the worker gave up waiting for its report to be read";
  // What it told, then the whole chunk once it was done.
  EXPECT_EQ(heard, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 6}, {6, 6}}));
}

// While the worker speaks, the audio it has written for good is told as it
// grows, never more than the file holds at that moment; a worker that
// crashes makes the chunk start afresh, told once.
TEST_F(SpeechWorkerTest, TheAudioWrittenSoFarIsToldAsItGrows) {
  struct Recorder : SpokenAudioSink {
    explicit Recorder(std::string wav) : wav(std::move(wav)) {}
    void Written(std::uint64_t samples) override {
      told.push_back(samples);
      const std::uint64_t size = fs::file_size(wav);
      held.push_back(size > 44 ? (size - 44) / 2 : 0);
    }
    void SpokenAfresh() override { told.push_back(0); ++afresh; }
    void Pass() override { ++passes; }
    std::string wav;
    std::vector<std::uint64_t> told;
    std::vector<std::uint64_t> held;  // the file's samples when each was told
    int afresh = 0;
    int passes = 0;
  };
  std::string text;
  for (int k = 1; k <= 60; ++k) text += "Sentence " + std::to_string(k) + " says something more. ";
  const struct {
    const char* what;
    std::string text;
    int afresh;
  } cases[] = {
      {"two slides of many blocks", text + "\f" + text, 0},
      {"a crash after some blocks", text + CrashingText(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wav = work_ / "output001.wav";
    Recorder recorder(wav);
    FakeUi ui;
    SpeakChunkInWorker(ui, children_, &Engines(), Voice("gmw/en"), folder_,
                       FileNameOf(Chunk("output001.txt", c.text)), "output001.wav",
                       "/decks/talk.pptx", 1, SpeechWorkerCommand(), false, {}, &recorder);
    EXPECT_EQ(recorder.afresh, c.afresh);
    EXPECT_GT(recorder.passes, 0);
    ASSERT_GE(recorder.told.size(), c.afresh > 0 ? 2u : 4u) << "told block by block";
    std::uint64_t before = 0;
    for (std::size_t k = 0, w = 0; k < recorder.told.size(); ++k) {
      const std::uint64_t samples = recorder.told[k];
      if (samples == 0 && c.afresh > 0) {
        before = 0;  // the chunk starts afresh
        continue;
      }
      EXPECT_GT(samples, before) << k;
      EXPECT_LE(samples, recorder.held[w++]) << k;
      before = samples;
    }
    if (c.afresh == 0) {
      const std::uint64_t size = fs::file_size(wav);
      EXPECT_EQ(recorder.told.back(), (size - 44) / 2) << "all of it, once spoken";
    }
  }
}

TEST_F(SpeechWorkerTest, KillingTheRunsChildrenEndsTheWorkerAtOnce) {
  // The worker would wait a minute and then succeed; it is killed as soon
  // as it has told how far it is.
  bool killed = false;
  const auto progress = [&](std::uint64_t, std::uint64_t) {
    if (killed || children_.Count() != 1) return;
    for (int i = 0; i < 60000 && ReadFile(work_ / "worker.pid").empty(); ++i) ::usleep(1000);
    EXPECT_EQ(children_.KillAll(SIGKILL), 1);
    killed = true;
  };
  const std::string wav = work_ / "output001.wav";
  try {
    Speak(Chunk("output001.txt", "words."), wav, Voice("gmw/en"), FlagWorker(work_), progress);
    ADD_FAILURE() << "a killed worker is not a spoken chunk";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("killed by signal 9"), std::string::npos) << e.what();
  }
  ASSERT_TRUE(killed);
  EXPECT_EQ(children_.Count(), 0u);
  EXPECT_FALSE(FileExists(wav));
  EXPECT_TRUE(ui_.messages.empty());  // not mistaken for a crash of the engine
}

// ---- the whole program --------------------------------------------------------

struct Outcome {
  int status;
  std::string err;
};

// `talvorin convert --quiet` with `args`, the voice gmw/en unless they name one.
Outcome Convert(const std::vector<std::string>& args) {
  TempDir capture;
  std::string command = "'" + TalvorinBinary() + "' convert --quiet";
  if (std::find(args.begin(), args.end(), "--voice") == args.end()) command += " --voice gmw/en";
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>'" + (capture / "err") + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), ReadFile(capture / "err")};
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(SpeechWorkerProgram, ABatchWithADeckThatCrashesTheEngineConvertsTheOthers) {
  testing::ScopedTemp temp;
  TempDir in;
  TempDir out;
  WriteTextPresentation(in / "good1.pptx", {"The first good deck."});
  WriteTextPresentation(in / "bad.pptx", {CrashingText()});
  WriteTextPresentation(in / "good2.pptx", {"The second good deck."});
  const Outcome o = Convert({"--out", out.path(), in / "good1.pptx", in / "bad.pptx", in / "good2.pptx"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(Count(o.err, "could not be spoken"), 1u) << o.err;
  EXPECT_NE(o.err.find("talvorin: " + (in / "bad.pptx") + ": Some text of " + (in / "bad.pptx") +
                       " could not be spoken and was left out: slide 1: \"" +
                       CrashingText().substr(0, 60) + "\""),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("talvorin: " + (in / "bad.pptx") + ": not converted"), std::string::npos)
      << o.err;
  EXPECT_EQ(FolderEntries(out.path()), (std::vector<std::string>{"good1.mp3", "good2.mp3"}));
  EXPECT_GT(ReadFile(out / "good2.mp3").size(), 1000u);
}

TEST(SpeechWorkerProgram, TheEgSlideIsSpoken) {
  testing::ScopedTemp temp;
  TempDir in;
  WriteTextPresentation(in / "eg.pptx", {EgSlide()});
  const Outcome o = Convert({"--out", in.path(), in / "eg.pptx"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Count(o.err, "could not be spoken"), 0u) << o.err;
  EXPECT_GT(ReadFile(in / "eg.mp3").size(), 10000u);
}

// Text in a script the voice's code page lacks is left out before speech,
// told once per file with its slides, and the file is converted.
TEST(SpeechWorkerProgram, CharactersAnEnglishVoiceCannotSpeakAreLeftOutAndTold) {
  std::string cjk;
  for (int i = 0; i < 600; ++i) cjk += "\xE4\xB8\xAD";  // 中
  testing::ScopedTemp temp;
  TempDir in;
  testing::WriteDeck(in / "deck.pptx", {"", "", {{"", {"Hello there."}, ""},
                                                   {"", {cjk}, ""},
                                                   {"", {"Plain words."}, ""},
                                                   {"", {"More " + cjk.substr(0, 30) + "!"}, ""}}});
  const struct {
    const char* voice;
    const char* shown;  // as the voice list shows it
  } cases[] = {
      {"flite-rms", "English (US), male (Flite rms)"},  // the first of the list
      {"flite-kal16", "English (US), male (Flite kal16)"},
      {"gmw/en", "English (Great Britain)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voice);
    TempDir out;
    const Outcome o = Convert({"--voice", c.voice, "--out", out.path(), in / "deck.pptx"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Count(o.err, "Some characters on slides 2, 4 of 'deck.pptx' cannot be spoken by the voice '" +
                               std::string(c.shown) +
                               "' and were left out; a voice of their language would speak them."),
              1u)
        << o.err;
    EXPECT_EQ(Count(o.err, "could not be spoken"), 0u) << o.err;
    EXPECT_GT(ReadFile(out / "deck.mp3").size(), 10000u);
  }
}

// Text that fails the engine even so costs the file that text only: told
// with its file, slide and words, the file listed as made with parts left
// out, and the exit status 3.
TEST(SpeechWorkerProgram, TextTheEngineFailsOnLeavesPartsOutAndFailsTheCommand) {
  testing::ScopedTemp temp;
  TempDir in;
  TempDir out;
  testing::WriteDeck(in / "talk.pptx", {"", "", {{"", {"The first slide speaks."}, ""},
                                                  {"", {"Still fine."}, ""},
                                                  {"", {"Before. " + CrashingText()}, ""},
                                                  {"", {"The last slide speaks."}, ""}}});
  WriteTextPresentation(in / "good.pptx", {"A good deck."});
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    const Outcome o = Convert({"--jobs", jobs, "--out", out.path(), in / "talk.pptx", in / "good.pptx"});
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_EQ(Count(o.err, "Some text of " + (in / "talk.pptx") +
                               " could not be spoken and was left out: slide 3: \"" +
                               CrashingText().substr(0, 60) + "\""),
              1u)
        << o.err;
    EXPECT_NE(o.err.find("talvorin: " + (in / "talk.pptx") + ": some of its text could not be spoken"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("not converted"), std::string::npos) << o.err;
    EXPECT_GT(ReadFile(out / "talk.mp3").size(), 10000u);
    EXPECT_GT(ReadFile(out / "good.mp3").size(), 1000u);
  }
}

}  // namespace
}  // namespace talvorin

// The conversion run, driven through the scripted user interface with the
// real speech engine, the real encoder and real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "pipeline/child_registry.h"
#include "pipeline/conversion_run.h"
#include "pipeline/mp3_metadata.h"
#include "speech/espeak_engine.h"
#include "support/fake_ui.h"
#include "support/make_pptx.h"
#include "support/test_paths.h"
#include "util/files.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeUi;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteTextPresentation;

constexpr char kLocation[] = "Tessaly2021/08/31.Form1.PushButton1_Click";

struct Choices : RunChoices {
  bool option1 = true;
  std::string folder;
  SpeechSettings speech{100, 10, 0};  // fast speech keeps the runs short
  bool notes = false;
  SaveOption Save() const override {
    return option1 ? SaveOption::kOutputFolder : SaveOption::kBesideSource;
  }
  std::string OutputFolderText() const override { return folder; }
  SpeechSettings Speech() const override { return speech; }
  bool Notes() const override { return notes; }
};

// One engine for the whole program: espeak-ng allows only one at a time.
SpeechEngine* Engine() {
  static std::unique_ptr<SpeechEngine> engine = OpenEspeakEngine();
  return engine.get();
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ConversionRunTest : public ::testing::Test {
 protected:
  ScopedTemp temp_;  // a private work folder per test
  TempDir in_;
  TempDir out_;
  FakeUi ui_;
  RunState state_;
  Choices choices_;
  ChildRegistry children_;

  std::string Deck(const std::string& name, const std::vector<std::string>& boxes) {
    const std::string path = in_ / name;
    WriteTextPresentation(path, boxes);
    return path;
  }
  void Run(SpeechEngine* engine) {
    ConversionRun run(ui_, state_, engine, choices_, children_);
    run.Run();
    not_converted_ = run.NotConverted();
  }
  std::vector<std::string> not_converted_;
};

// ---- refusals ---------------------------------------------------------------

TEST_F(ConversionRunTest, EmptyListSaysSoAndTouchesNothing) {
  choices_.folder = out_.path();
  Run(nullptr);
  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{"No files added."});
  EXPECT_EQ(ui_.messages[0].icon, Icon::kNone);
  EXPECT_EQ(ui_.messages[0].title, "Talvorin");
  EXPECT_FALSE(state_.is_saving);
  EXPECT_TRUE(ui_.pointers.empty());
  EXPECT_FALSE(FileExists(WorkFolder() + "/lame"));
}

TEST_F(ConversionRunTest, MissingOutputFolderSaysSoAndWritesNoEncoder) {
  const std::string regular_file = in_ / "not-a-folder";
  WriteFile(regular_file, "x");
  for (const std::string& folder : {std::string(), in_ / "no-such-folder", regular_file}) {
    FakeUi ui;
    ui.files.Append(in_ / "deck.pptx");
    choices_.folder = folder;
    ConversionRun run(ui, state_, nullptr, choices_, children_);
    run.Run();
    EXPECT_EQ(ui.MessageTexts(),
              std::vector<std::string>{"Folder does not exist. Please select another folder."})
        << "folder '" << folder << "'";
    EXPECT_FALSE(state_.is_saving);
    EXPECT_FALSE(run.Started());
  }
  EXPECT_FALSE(FileExists(WorkFolder() + "/lame"));
}

TEST_F(ConversionRunTest, BusyRunIgnoresThePress) {
  ui_.files.Append(in_ / "deck.pptx");
  choices_.folder = out_.path();
  state_.is_saving = true;
  Run(nullptr);
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_TRUE(ui_.pointers.empty());
  EXPECT_TRUE(ui_.progress_values.empty());
  EXPECT_TRUE(state_.is_saving);
}

TEST(DoneMessageTest, ListsTheFilesWithoutAnMp3) {
  EXPECT_EQ(DoneMessage({}), "Done.");
  EXPECT_EQ(DoneMessage({"/a/x.pptx", "/b/y.ppt"}),
            "Done.\r\n\r\nThese files were not converted:\r\n/a/x.pptx\r\n/b/y.ppt");
}

// ---- real runs --------------------------------------------------------------

TEST_F(ConversionRunTest, ThreeFilesShowTheirProgressAndBecomeMp3Files) {
  for (const char* name : {"one.pptx", "two.pptx", "three.pptx"}) {
    ui_.files.Append(Deck(name, {"Hello there."}));
  }
  choices_.folder = out_.path() + "/";  // the doubled separator collapses
  ConversionRun* self = nullptr;
  int second_presses = 0;
  bool hourglass_while_running = true;
  ui_.on_pump = [&] {
    hourglass_while_running = hourglass_while_running && ui_.MousePointer() == kPointerHourglass;
    if (self != nullptr && second_presses++ == 0) self->Run();  // ignored
  };
  ConversionRun run(ui_, state_, Engine(), choices_, children_);
  self = &run;
  run.Run();

  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{"Done."});
  std::vector<int> starts;
  for (int v : ui_.progress_values) {
    if (starts.empty() || starts.back() != v) starts.push_back(v);
  }
  EXPECT_EQ(starts, (std::vector<int>{33, 66, 100, 0}));
  EXPECT_EQ(ui_.ProgressText(), "Progress Bar");
  EXPECT_EQ(ui_.MousePointer(), kPointerDefault);
  EXPECT_TRUE(hourglass_while_running);
  EXPECT_GT(second_presses, 0);
  EXPECT_FALSE(state_.is_saving);
  EXPECT_TRUE(run.NotConverted().empty());
  EXPECT_EQ(FolderEntries(out_.path()),
            (std::vector<std::string>{"one.mp3", "three.mp3", "two.mp3"}));
  for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) {
    EXPECT_GT(ReadFile(out_ / name).size(), 1000u) << name;
  }
  // Only the chunk text stays in the work folder.
  EXPECT_EQ(FolderEntries(WorkFolder()), std::vector<std::string>{"output001.txt"});
  // The progress texts of the run.
  const auto& texts = ui_.progress_texts;
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Processing: two.pptx.. please wait patiently.. please do not click on "
                      "anything..1"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Processing file 3 of 3.. please wait patiently.. Please do not click on "
                      "anything..2"),
            texts.end());
}

TEST_F(ConversionRunTest, AFailingFileIsReportedAtStep134AndTheRunGoesOn) {
  const std::string missing = in_ / "missing.pptx";
  ui_.files.Append(missing);
  ui_.files.Append(Deck("good.pptx", {"Good."}));
  choices_.option1 = false;
  choices_.folder = "/no/such/folder";  // plays no part with the second option
  Run(Engine());
  ASSERT_EQ(ui_.messages.size(), 2u) << ::testing::PrintToString(ui_.MessageTexts());
  const testing::ShownMessage& report = ui_.messages[0];
  EXPECT_EQ(report.title, "Application Error");
  EXPECT_EQ(report.icon, Icon::kExclamation);
  EXPECT_NE(report.text.find(std::string("in ") + kLocation + " at line 134"), std::string::npos)
      << report.text;
  EXPECT_NE(report.text.find(missing), std::string::npos) << report.text;
  EXPECT_EQ(ui_.messages[1].text, "Done.\r\n\r\nThese files were not converted:\r\n" + missing);
  EXPECT_EQ(not_converted_, std::vector<std::string>{missing});
  EXPECT_GT(ReadFile(in_ / "good.mp3").size(), 300u);
  EXPECT_FALSE(state_.is_saving);
}

TEST_F(ConversionRunTest, SeveralChunksAreJoinedInOrder) {
  // At the slowest rate a chunk holds at most 49 lines: 60 lines make two.
  std::string lines;
  for (int k = 1; k <= 60; ++k) lines += "line " + std::to_string(k) + "\n";
  ui_.files.Append(Deck("long.pptx", {lines}));
  choices_.folder = out_.path();
  choices_.speech.rate = -10;
  std::string joined_chunks;
  ui_.on_pump = [&] {
    const std::string work = WorkFolder();
    if (joined_chunks.empty() && FileExists(work + "/JoinMP3.sh")) {
      joined_chunks = ReadFile(work + "/output001.mp3") + ReadFile(work + "/output002.mp3");
    }
  };
  Run(Engine());
  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{"Done."});
  ASSERT_FALSE(joined_chunks.empty()) << "the join was never seen running";
  // The chunks' bytes follow the result's tag in order.
  const std::string result = ReadFile(out_ / "long.mp3");
  EXPECT_EQ(result.substr(AudioStartOffset(out_ / "long.mp3")), joined_chunks);
  EXPECT_EQ(FolderEntries(WorkFolder()),
            (std::vector<std::string>{"output001.txt", "output002.txt"}));
  EXPECT_EQ(FolderEntries(out_.path()), std::vector<std::string>{"long.mp3"});
}

// A stand-in encoder placed first on PATH for the length of a test.
class FakeEncoder {
 public:
  explicit FakeEncoder(const std::string& script)
      : path_env_("PATH", (bin_.path() + ":" + std::getenv("PATH")).c_str()) {
    WriteFile(bin_ / "lame", "#!/bin/sh\n" + script);
    ::chmod((bin_ / "lame").c_str(), 0755);
  }

 private:
  TempDir bin_;
  ScopedEnv path_env_;
};

TEST_F(ConversionRunTest, AFailedEncodeOrJoinLeavesTheEarlierMp3AndNoTemporary) {
  struct Case {
    const char* what;
    const char* encoder;  // $2 is the WAV, $3 the MP3
    std::string text;
    int rate;
  };
  std::string lines;
  for (int k = 1; k <= 60; ++k) lines += "line " + std::to_string(k) + "\n";
  const Case cases[] = {
      {"encoder fails", "exit 1\n", "Short.", 0},
      {"encoder writes half a file, then fails", "echo half > \"$3\"; exit 3\n", "Short.", 0},
      {"second chunk missing, so the join fails",
       "case \"$3\" in *output002.mp3) exit 1;; esac; cp \"$2\" \"$3\"\n", lines, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEncoder encoder(c.encoder);
    FakeUi ui;
    const std::string deck = Deck("talk.pptx", {c.text});
    ui.files.Append(deck);
    WriteFile(out_ / "talk.mp3", "earlier result");
    choices_.folder = out_.path();
    choices_.speech.rate = c.rate;
    ConversionRun run(ui, state_, Engine(), choices_, children_);
    run.Run();
    EXPECT_EQ(ReadFile(out_ / "talk.mp3"), "earlier result");
    EXPECT_EQ(FolderEntries(out_.path()), std::vector<std::string>{"talk.mp3"});
    EXPECT_EQ(run.NotConverted(), std::vector<std::string>{deck});
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, "Done.\r\n\r\nThese files were not converted:\r\n" + deck);
    EXPECT_FALSE(FileExists(WorkFolder() + "/lame"));
  }
}

TEST_F(ConversionRunTest, WithoutAnEncoderTheRunSaysSoOnce) {
  ScopedEnv path("PATH", in_.path().c_str());  // no lame here
  ui_.files.Append(Deck("a.pptx", {"A."}));
  ui_.files.Append(Deck("b.pptx", {"B."}));
  choices_.folder = out_.path();
  Run(Engine());
  const auto texts = ui_.MessageTexts();
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_NE(texts[0].find("lame"), std::string::npos);
  EXPECT_NE(texts[0].find("at line 110"), std::string::npos);
  EXPECT_EQ(not_converted_.size(), 2u);
}

TEST_F(ConversionRunTest, AbandonRemovesTheUnfinishedOutput) {
  ui_.files.Append(Deck("talk.pptx", {"Some words to speak."}));
  choices_.folder = out_.path();
  ConversionRun* self = nullptr;
  bool abandoned = false;
  bool removed_at_once = false;
  ui_.on_pump = [&] {
    // Abandon as soon as the temporary output exists.
    if (abandoned || self == nullptr) return;
    for (const auto& name : FolderEntries(out_.path())) {
      if (name.find(".talvorin-") != std::string::npos) {
        self->Abandon();
        abandoned = true;
        removed_at_once = !fs::exists(out_ / name);
      }
    }
  };
  ConversionRun run(ui_, state_, Engine(), choices_, children_);
  self = &run;
  run.Run();
  ASSERT_TRUE(abandoned);
  EXPECT_TRUE(removed_at_once);
  EXPECT_EQ(children_.Count(), 0u);
  // The removed temporary cannot be committed afterwards, so nothing is left.
  for (const auto& name : FolderEntries(out_.path())) {
    EXPECT_EQ(name.find(".talvorin-"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace talvorin

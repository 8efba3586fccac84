// The conversion run, driven through the scripted user interface with the
// real speech engine, the real encoder and real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <memory>
#include <set>

#include "process/child_process.h"
#include "process/child_registry.h"
#include "conversion/conversion_run.h"
#include "audio/encoding.h"
#include "audio/mp3_metadata.h"
#include "speech/espeak_engine.h"
#include "support/fake_ui.h"
#include "support/make_pptx.h"
#include "support/run_choices.h"
#include "support/test_paths.h"
#include "util/files.h"
#include "util/text_codec.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::Borrowed;
using testing::FakeUi;
using testing::FixturesDir;
using testing::OnlyRunFolder;
using testing::ReadFile;
using testing::RunFolders;
using testing::ScopedEnv;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteTextPresentation;

constexpr char kLocation[] = "Tessaly2021/08/31.Form1.PushButton1_Click";

// The choices of the tests' runs: results into the output folder, fast
// speech that keeps the runs short.
RunChoices TestChoices() {
  RunChoices choices;
  choices.save = SaveOption::kOutputFolder;
  choices.speech = SpeechSettings{100, 10, 0};
  return choices;
}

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

// The run's events as the scripted interface shows them: its notices as
// the interface's boxes; `on_progress` hears each progress event (the run
// tells them while it waits for its children).
struct UiListener : RunListener {
  explicit UiListener(FakeUi& shown) : ui(shown) {}
  void Notice(const RunNotice& notice) override { ui.Notify(notice); }
  void Progress(const FileProgress& p) override {
    progress.push_back(p);
    if (on_progress) on_progress(p);
  }
  void FileFinished(const FileResult& result) override { results.push_back(result); }
  FakeUi& ui;
  std::vector<FileProgress> progress;
  std::vector<FileResult> results;
  std::function<void(const FileProgress&)> on_progress;
};

std::vector<std::string> FilesOf(const FakeUi& ui) {
  std::vector<std::string> files;
  for (int i = 1; i <= ui.files.Count(); ++i) files.push_back(ui.files.Item(i));
  return files;
}

// A run of the interface's list, its steps started through the interface's
// hook.
struct ScriptedRun {
  ScriptedRun(FakeUi& ui, SpeechEngine* engine, const RunChoices& choices, ChildRegistry& children)
      : listener(ui), run(listener, FilesOf(ui), Borrowed(engine), choices, children) {
    run.OnStep([&ui](std::string_view location, int step) { ui.StepStarting(location, step); });
  }
  UiListener listener;
  ConversionRun run;
};

class ConversionRunTest : public ::testing::Test {
 protected:
  ScopedTemp temp_;  // a private work folder per test
  TempDir in_;
  TempDir out_;
  FakeUi ui_;
  RunChoices choices_ = TestChoices();
  ChildRegistry children_;

  std::string Deck(const std::string& name, const std::vector<std::string>& boxes) {
    const std::string path = in_ / name;
    WriteTextPresentation(path, boxes);
    return path;
  }
  void Run(SpeechEngine* engine) {
    ScriptedRun scripted(ui_, engine, choices_, children_);
    if (on_progress) scripted.listener.on_progress = on_progress;
    scripted.run.Run();
    not_converted_ = scripted.run.NotConverted();
  }
  std::function<void(const FileProgress&)> on_progress;
  std::vector<std::string> not_converted_;
};

// ---- refusals ---------------------------------------------------------------

TEST_F(ConversionRunTest, EmptyListSaysSoAndTouchesNothing) {
  choices_.output_folder = out_.path();
  Run(nullptr);
  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{"No files added."});
  EXPECT_EQ(ui_.messages[0].icon, Icon::kNone);
  EXPECT_EQ(ui_.messages[0].title, "Talvorin");
  EXPECT_FALSE(FileExists(WorkFolder() + "/lame"));
}

TEST_F(ConversionRunTest, MissingOutputFolderSaysSoAndWritesNoEncoder) {
  const std::string regular_file = in_ / "not-a-folder";
  WriteFile(regular_file, "x");
  for (const std::string& folder : {std::string(), in_ / "no-such-folder", regular_file}) {
    FakeUi ui;
    ui.files.Append(in_ / "deck.pptx");
    choices_.output_folder = folder;
    ScriptedRun scripted(ui, nullptr, choices_, children_);
    ConversionRun& run = scripted.run;
    run.Run();
    EXPECT_EQ(ui.MessageTexts(),
              std::vector<std::string>{"Folder does not exist. Please select another folder."})
        << "folder '" << folder << "'";
    EXPECT_FALSE(run.Started());
  }
  EXPECT_FALSE(FileExists(WorkFolder() + "/lame"));
}

TEST(DoneMessageTest, ListsTheFilesWithoutAnMp3) {
  const struct {
    std::vector<std::string> not_converted, parts_left_out, stopped;
    int reports;
    std::string text;
  } cases[] = {
      {{}, {}, {}, 0, "Done."},
      {{"/a/x.pptx", "/b/y.ppt"}, {}, {}, 0,
       "Done.\r\n\r\nThese files were not converted:\r\n/a/x.pptx\r\n/b/y.ppt"},
      {{"/a/x.pptx"}, {"/c/z.odp"}, {"/b/y.ppt"}, 0,
       "Done.\r\n\r\nThese files were not converted:\r\n/a/x.pptx"
       "\r\n\r\nThese files were not converted because the conversion was stopped:\r\n/b/y.ppt"
       "\r\n\r\nThese files were converted with parts left out:\r\n/c/z.odp"},
      {{"/a/x.pptx"}, {}, {}, 1,
       "Done.\r\n\r\nThese files were not converted:\r\n/a/x.pptx"
       "\r\n\r\n1 error report was made during the conversion."},
      {{}, {}, {}, 3, "Done.\r\n\r\n3 error reports were made during the conversion."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DoneMessage(c.not_converted, c.parts_left_out, c.stopped, c.reports), c.text);
  }
  // A deck with nothing to say is listed with its reason.
  EXPECT_EQ(DoneMessage({"/a/x.pptx", "/b/y.ppt"}, {}, {}, 0, {"/b/y.ppt"}),
            "Done.\r\n\r\nThese files were not converted:\r\n/a/x.pptx\r\n/b/y.ppt (no text to speak)");
}

// ---- real runs --------------------------------------------------------------

TEST_F(ConversionRunTest, ThreeFilesBecomeMp3Files) {
  for (const char* name : {"one.pptx", "two.pptx", "three.pptx"}) {
    ui_.files.Append(Deck(name, {"Hello there."}));
  }
  choices_.output_folder = out_.path() + "/";  // the doubled separator collapses
  ScriptedRun scripted(ui_, Engine(), choices_, children_);
  ConversionRun& run = scripted.run;
  run.Run();

  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{"Done."});
  // Each file's progress ends with its whole work done.
  std::set<int> whole;
  for (const FileProgress& p : scripted.listener.progress) {
    if (p.done == p.total) whole.insert(p.index);
  }
  EXPECT_EQ(whole, (std::set<int>{1, 2, 3}));
  EXPECT_TRUE(run.NotConverted().empty());
  EXPECT_EQ(FolderEntries(out_.path()),
            (std::vector<std::string>{"one.mp3", "three.mp3", "two.mp3"}));
  for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) {
    EXPECT_GT(ReadFile(out_ / name).size(), 1000u) << name;
  }
  // Only the chunk text stays in the work folder.
  EXPECT_EQ(FolderEntries(OnlyRunFolder(WorkFolder())), std::vector<std::string>{"output001.txt"});
}

TEST_F(ConversionRunTest, AFailingFileIsReportedAtStep134AndTheRunGoesOn) {
  const std::string missing = in_ / "missing.pptx";
  ui_.files.Append(missing);
  ui_.files.Append(Deck("good.pptx", {"Good."}));
  choices_.save = SaveOption::kBesideSource;
  choices_.output_folder = "/no/such/folder";  // plays no part with the second option
  Run(Engine());
  ASSERT_EQ(ui_.messages.size(), 2u) << ::testing::PrintToString(ui_.MessageTexts());
  const testing::ShownMessage& report = ui_.messages[0];
  EXPECT_EQ(report.title, "Application Error");
  EXPECT_EQ(report.icon, Icon::kExclamation);
  EXPECT_NE(report.text.find(std::string("in ") + kLocation + " at line 134"), std::string::npos)
      << report.text;
  EXPECT_NE(report.text.find(missing), std::string::npos) << report.text;
  EXPECT_EQ(ui_.messages[1].text, "Done.\r\n\r\nThese files were not converted:\r\n" + missing +
                                      "\r\n\r\n1 error report was made during the conversion.");
  EXPECT_EQ(not_converted_, std::vector<std::string>{missing});
  EXPECT_GT(ReadFile(in_ / "good.mp3").size(), 300u);
}

TEST_F(ConversionRunTest, SeveralChunksAreJoinedInOrder) {
  // At the slowest rate a chunk holds at most 49 lines: 60 lines make two.
  std::string lines;
  for (int k = 1; k <= 60; ++k) lines += "line " + std::to_string(k) + "\n";
  ui_.files.Append(Deck("long.pptx", {lines}));
  choices_.output_folder = out_.path();
  choices_.speech.rate = -10;
  std::string joined_chunks;
  ui_.on_step = [&](std::string_view, int step) {
    if (step == 206) {
      const std::string work = OnlyRunFolder(WorkFolder());
      joined_chunks = ReadFile(work + "/output001.mp3") + ReadFile(work + "/output002.mp3");
    }
  };
  Run(Engine());
  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{"Done."});
  ASSERT_FALSE(joined_chunks.empty()) << "the join was never seen running";
  // The chunks' bytes follow the result's tag in order.
  const std::string result = ReadFile(out_ / "long.mp3");
  EXPECT_EQ(result.substr(AudioStartOffset(out_ / "long.mp3")), joined_chunks);
  EXPECT_EQ(FolderEntries(OnlyRunFolder(WorkFolder())),
            (std::vector<std::string>{"output001.txt", "output002.txt"}));
  EXPECT_EQ(FolderEntries(out_.path()), std::vector<std::string>{"long.mp3"});
}

// The work folder is held by the descriptor that was checked: when its path
// comes to name another folder during the run (its holder's other users
// could once do that), every work file, the speech worker's, the piece
// encoders' and LibreOffice's among them, stays in the folder that was
// checked.
TEST_F(ConversionRunTest, WorkFilesStayInTheCheckedFolderWhenItsPathIsSwapped) {
  TALVORIN_REQUIRE_FIXTURES();
  // At the slowest rate 60 lines make two chunks, the first long enough to
  // be encoded in two pieces.
  std::string lines;
  for (int k = 1; k <= 60; ++k) lines += "this is line " + std::to_string(k) + ", long enough to be heard.\n";
  ui_.files.Append(Deck("long.pptx", {lines}));
  // A legacy file, converted by LibreOffice now rather than taken from a
  // test run's kept conversions.
  const testing::ScopedKeptConversions no_cache(nullptr);
  fs::copy_file(FixturesDir() + "/decks/b15-mixed.ppt", in_ / "legacy.ppt");
  ui_.files.Append(in_ / "legacy.ppt");
  choices_.output_folder = out_.path();
  choices_.speech.rate = -10;
  choices_.encoder_pieces = 2;
  const std::string work = WorkFolder();
  const std::string checked = work + "-checked";
  bool swapped = false;
  std::set<std::string> seen;  // in the checked folder while the run worked
  std::set<std::string> seen_at_path;
  const auto look = [&] {
    if (!swapped) return;
    for (const std::string& run : RunFolders(checked)) {
      for (const std::string& name : FolderEntries(run)) seen.insert(name);
    }
    for (const std::string& name : FolderEntries(work)) seen_at_path.insert(name);
  };
  ui_.on_step = [&](std::string_view location, int step) {
    look();
    if (location != kLocation || step != 120 || swapped) return;
    ASSERT_EQ(::rename(work.c_str(), checked.c_str()), 0);
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    swapped = true;
  };
  on_progress = [&](const FileProgress&) { look(); };
  Run(Engine());

  ASSERT_TRUE(swapped);
  // The legacy deck's Greek and Chinese words are no English voice's.
  EXPECT_EQ(ui_.MessageTexts(),
            (std::vector<std::string>{
                "Some characters on slide 2 of 'legacy.ppt' cannot be spoken by the voice "
                "'English (Great Britain)' and were left out; a voice of their language would "
                "speak them.",
                "Done."}));
  EXPECT_EQ(FolderEntries(out_.path()), (std::vector<std::string>{"legacy.mp3", "long.mp3"}));
  EXPECT_GT(DecodedSamples(out_ / "long.mp3"), 22050u * 40);
  EXPECT_TRUE(seen_at_path.empty()) << ::testing::PrintToString(seen_at_path);
  EXPECT_TRUE(FolderEntries(work).empty());
  for (const char* name : {"output.txt", "output001.wav", "output001.wav.piece1.wav",
                           "output001.wav.piece2.mp3", "output002.mp3"}) {
    EXPECT_TRUE(seen.count(name)) << name << " not in " << ::testing::PrintToString(seen);
  }
  EXPECT_EQ(FolderEntries(OnlyRunFolder(checked)),
            (std::vector<std::string>{"output001.txt", "output002.txt"}));
}

// A stand-in encoder placed first on PATH for the length of a test.
class FakeEncoder {
 public:
  explicit FakeEncoder(const std::string& script)
      : path_env_("PATH", (bin_.path() + ":" + std::getenv("PATH")).c_str()) {
    WriteFile(bin_ / "lame", "#!/bin/sh\n" + script);
    ::chmod((bin_ / "lame").c_str(), 0755);
  }
  std::string path() const { return bin_ / "lame"; }

 private:
  TempDir bin_;
  ScopedEnv path_env_;
};

TEST_F(ConversionRunTest, AFailedEncodeOrJoinLeavesTheEarlierMp3AndNoTemporary) {
  struct Case {
    const char* what;
    const char* encoder;  // the WAV on standard input, the MP3 to standard output
    std::string text;
    int rate;
    int reports;  // error reports shown, as the closing message counts them
    std::string reason;  // the file's, after the encoder's path
  };
  std::string lines;
  for (int k = 1; k <= 60; ++k) lines += "line " + std::to_string(k) + "\n";
  const Case cases[] = {
      {"encoder fails", "exit 1\n", "Short.", 0, 0, "' ended with exit code 1"},
      {"encoder writes half a file, then fails", "echo half; exit 3\n", "Short.", 0, 0,
       "' ended with exit code 3"},
      {"encoder writes nothing", "cat > /dev/null\n", "Short.", 0, 0, "' wrote nothing"},
      {"encoder killed", "kill -9 $$\n", "Short.", 0, 0, "' was killed by signal 9 (Killed)"},
      {"second chunk missing, so the join fails",
       "count=\"$(dirname \"$0\")/count\"; echo >> \"$count\"\n"
       "[ \"$(wc -l < \"$count\")\" -eq 2 ] && exit 1; cat\n",
       lines, -10, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEncoder encoder(c.encoder);
    FakeUi ui;
    const std::string deck = Deck("talk.pptx", {c.text});
    ui.files.Append(deck);
    WriteFile(out_ / "talk.mp3", "earlier result");
    choices_.output_folder = out_.path();
    choices_.speech.rate = c.rate;
    ScriptedRun scripted(ui, Engine(), choices_, children_);
    ConversionRun& run = scripted.run;
    run.Run();
    if (!c.reason.empty()) {
      ASSERT_EQ(scripted.listener.results.size(), 1u);
      EXPECT_EQ(scripted.listener.results[0].reason,
                "the MP3 encoder '" + encoder.path() + c.reason);
    }
    EXPECT_EQ(ReadFile(out_ / "talk.mp3"), "earlier result");
    EXPECT_EQ(FolderEntries(out_.path()), std::vector<std::string>{"talk.mp3"});
    EXPECT_EQ(run.NotConverted(), std::vector<std::string>{deck});
    ASSERT_FALSE(ui.messages.empty());
    const auto reports = std::count_if(ui.messages.begin(), ui.messages.end(),
                                       [](const auto& m) { return m.title == "Application Error"; });
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(ui.messages.back().text, DoneMessage({deck}, {}, {}, c.reports));
    EXPECT_FALSE(FileExists(WorkFolder() + "/lame"));
  }
}

TEST_F(ConversionRunTest, WithoutAnEncoderTheRunSaysSoOnce) {
  ScopedEnv path("PATH", in_.path().c_str());  // no lame here
  ui_.files.Append(Deck("a.pptx", {"A."}));
  ui_.files.Append(Deck("b.pptx", {"B."}));
  choices_.output_folder = out_.path();
  Run(Engine());
  const auto texts = ui_.MessageTexts();
  ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
  EXPECT_NE(texts[0].find("lame"), std::string::npos);
  EXPECT_NE(texts[0].find("at line 110"), std::string::npos);
  EXPECT_EQ(not_converted_.size(), 2u);
}

// Whatever keeps the encoder from running is told once, with the system's
// reason, and no file is spoken for nothing.
TEST_F(ConversionRunTest, AnEncoderThatCannotRunIsToldOnce) {
  struct Case {
    const char* what;
    std::string content;  // of bin/lame; empty: none
    mode_t mode;
    int step;
    std::string reason;
  };
  const Case cases[] = {
      {"no encoder on PATH", "", 0, 110, "no 'lame' program was found on PATH"},
      {"an encoder that may not be run", "#!/bin/sh\nexit 0\n", 0644, 110, "Permission denied"},
      {"an encoder that is no program", std::string("\x7f" "ELF garbage", 12), 0755, 106,
       "Exec format error"},
      {"an encoder whose interpreter is missing", "#!/no/such/interpreter\n", 0755, 106,
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir bin;
    if (!c.content.empty()) {
      WriteFile(bin / "lame", c.content);
      ASSERT_EQ(::chmod((bin / "lame").c_str(), c.mode), 0);
    }
    ScopedEnv path("PATH", bin.path().c_str());
    FakeUi ui;
    ui.files.Append(Deck("a.pptx", {"A."}));
    ui.files.Append(Deck("b.pptx", {"B."}));
    choices_.output_folder = out_.path();
    int speeches = 0;
    ui.on_step = [&](std::string_view, int step) { speeches += step == 164; };
    ScriptedRun scripted(ui, Engine(), choices_, children_);
    ConversionRun& run = scripted.run;
    run.Run();
    const auto texts = ui.MessageTexts();
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_NE(texts[0].find(c.reason), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("at line " + std::to_string(c.step)), std::string::npos) << texts[0];
    if (!c.content.empty()) {
      EXPECT_NE(texts[0].find(bin / "lame"), std::string::npos) << texts[0];
    }
    EXPECT_EQ(run.NotConverted().size(), 2u);
    EXPECT_LE(speeches, 1) << "files spoken although nothing could encode them";
    EXPECT_TRUE(FolderEntries(out_.path()).empty());
  }
}

// A work folder that cannot be used is told once, and the run ends there:
// no file is tried, all are listed as not converted.
TEST_F(ConversionRunTest, ARefusedWorkFolderIsToldOnceAndEndsTheRun) {
  TempDir base;
  const std::string name = "talvorin-" + std::to_string(::geteuid());
  const struct {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"a link in its place",
       [&] { fs::create_directory_symlink(in_.path(), base / name); }, "it is a symbolic link"},
      {"a folder holding it that others may write to",
       [&] { ::chmod(base.path().c_str(), 0777); }, "without the sticky bit"},
      {"TEMP names a file", [&] { WriteFile(base / name, ""); }, "it is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(base / name);
    ::chmod(base.path().c_str(), 0700);
    c.make();
    ScopedEnv temp("TEMP", base.path().c_str());
    FakeUi ui;
    ui.files.Append(Deck("a.pptx", {"A."}));
    ui.files.Append(Deck("b.pptx", {"B."}));
    choices_.output_folder = out_.path();
    std::vector<int> steps;
    ui.on_step = [&](std::string_view, int step) { steps.push_back(step); };
    ScriptedRun scripted(ui, Engine(), choices_, children_);
    ConversionRun& run = scripted.run;
    run.Run();
    // Told once, and the run still ends with its closing message.
    const auto texts = ui.MessageTexts();
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_NE(texts[0].find("at line 108"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(c.reason), std::string::npos) << texts[0];
    EXPECT_TRUE(texts[1].starts_with("Done.\r\n\r\nThese files were not converted:")) << texts[1];
    EXPECT_EQ(run.NotConverted(), (std::vector<std::string>{in_ / "a.pptx", in_ / "b.pptx"}));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 134), 0) << "a file was tried";
    EXPECT_TRUE(FolderEntries(out_.path()).empty());
    EXPECT_TRUE(FolderEntries(in_.path()) ==
                (std::vector<std::string>{"a.pptx", "b.pptx"}));  // nothing written through the link
  }
  ::chmod(base.path().c_str(), 0700);
}

// The encoder runs from where PATH finds it; a stale copy left in the work
// folder by an older run is never run.
TEST_F(ConversionRunTest, TheEncoderRunsFromWherePathFindsIt) {
  const std::string work = WorkFolder();
  WriteFile(work + "/lame", "#!/bin/sh\ntouch '" + (in_ / "stale copy ran") + "'\nexit 1\n");
  ::chmod((work + "/lame").c_str(), 0755);
  const std::string ran_from = in_ / "ran from";
  const std::string lame = FindOnPath("lame");
  ASSERT_FALSE(lame.empty()) << "lame is not installed";
  FakeEncoder encoder("echo \"$0\" > '" + ran_from + "'\nexec '" + lame + "' \"$@\"\n");
  ui_.files.Append(Deck("talk.pptx", {"Hello."}));
  choices_.output_folder = out_.path();
  Run(Engine());
  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{"Done."});
  EXPECT_FALSE(fs::exists(in_ / "stale copy ran"));
  EXPECT_EQ(ReadFile(ran_from), encoder.path() + "\n");
  EXPECT_GT(ReadFile(out_ / "talk.mp3").size(), 300u);
}

// Abandoned while the encoder writes the result (a window closed, a signal):
// the children are killed and nothing is left in the output folder, as the
// result never had a name there.
TEST_F(ConversionRunTest, AbandonLeavesNothingInTheOutputFolder) {
  // An encoder that has written part of the result and then works on until
  // it is stopped, so that the run is surely abandoned inside it.
  const std::string started = in_ / "encoder started";
  FakeEncoder encoder("touch '" + started + "'\nhead -c 1000\nexec sleep 60\n");
  ui_.files.Append(Deck("talk.pptx", {"Some words to speak."}));
  choices_.output_folder = out_.path();
  ConversionRun* self = nullptr;
  bool abandoned = false;
  std::vector<std::string> seen_during_run;
  ui_.on_step = [&](std::string_view location, int step) {
    if (abandoned || self == nullptr || location != kWavToMp3Location || step != 106) return;
    for (const auto& name : FolderEntries(out_.path())) seen_during_run.push_back(name);
  };
  int encoding_progress = 0;
  on_progress = [&](const FileProgress& p) {
    if (p.phase == RunPhase::kEncoding) ++encoding_progress;
    if (abandoned || self == nullptr || !fs::exists(started) || encoding_progress < 3) return;
    for (const auto& name : FolderEntries(out_.path())) seen_during_run.push_back(name);
    self->Abandon();
    abandoned = true;
  };
  ScriptedRun scripted(ui_, Engine(), choices_, children_);
  scripted.listener.on_progress = on_progress;
  ConversionRun& run = scripted.run;
  self = &run;
  run.Run();
  ASSERT_TRUE(abandoned);
  EXPECT_EQ(children_.Count(), 0u);
  EXPECT_TRUE(seen_during_run.empty()) << ::testing::PrintToString(seen_during_run);
  EXPECT_TRUE(FolderEntries(out_.path()).empty());
}

}  // namespace
}  // namespace talvorin

namespace talvorin {
namespace {

// A document's title, author and slide titles reach the tag cut to 500
// characters (a sequence of UTF-8 never cut): a huge title makes no huge
// tag.
TEST_F(ConversionRunTest, HugeNamesAreCutInTheTag) {
  std::string huge;
  while (huge.size() < 200'000) huge += "Ünïcode title ";
  // The slide's title is spoken too: long, not huge.
  const std::string slide_title = huge.substr(0, 2000);
  testing::WriteDeck(in_ / "deck.pptx", {huge, huge, {{slide_title, {"Words."}, ""}}});
  ui_.files.Append(in_ / "deck.pptx");
  choices_.output_folder = out_.path();
  Run(Engine());
  ASSERT_TRUE(not_converted_.empty());
  const Mp3Metadata metadata = ReadMp3Metadata(out_ / "deck.mp3");
  const std::string expected(FirstCharacters(huge, 500));
  EXPECT_EQ(Utf8CharCount(expected), 500u);
  EXPECT_EQ(metadata.title, expected);
  EXPECT_EQ(metadata.artist, expected);
  ASSERT_EQ(metadata.chapters.size(), 1u);
  EXPECT_EQ(metadata.chapters[0].title, expected);
}

// Chosen slides are the only ones spoken, their chapters named by their own
// numbers; the pronunciation list rewrites their text for the voice, and
// its bad lines are told without stopping the run.
TEST_F(ConversionRunTest, ChosenSlidesSpokenWithThePronunciationList) {
  testing::WriteDeck(in_ / "deck.pptx",
                     {"", "", {{"", {"The SQL server."}, ""}, {"", {"Never read."}, ""},
                               {"", {"A GUI here."}, ""}}});
  ui_.files.Append(in_ / "deck.pptx");
  choices_.output_folder = out_.path();
  std::string reason;
  choices_.slides = SlideSelection::Parse("1,3", reason);
  WriteFile(in_ / "list.txt", "SQL==sequel\nGUI==gooey\nno rule here\n");
  choices_.pronunciation_list = in_ / "list.txt";
  Run(Engine());

  ASSERT_TRUE(not_converted_.empty());
  const std::vector<std::string> messages = ui_.MessageTexts();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      in_ / "list.txt" + ", line 3: a rule is written written==spoken; the line is skipped."),
            messages.end());
  const std::string spoken = ReadFile(OnlyRunFolder(WorkFolder()) + "/output001.txt");
  EXPECT_NE(spoken.find("the sequel server."), std::string::npos) << spoken;
  EXPECT_NE(spoken.find("a gooey here."), std::string::npos) << spoken;
  EXPECT_EQ(spoken.find("never"), std::string::npos) << spoken;
  const Mp3Metadata metadata = ReadMp3Metadata(out_ / "deck.mp3");
  std::vector<std::string> titles;
  for (const Mp3Chapter& chapter : metadata.chapters) titles.push_back(chapter.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Slide 1", "Slide 3"}));
}

}  // namespace
}  // namespace talvorin

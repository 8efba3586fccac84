// A run started through the session works on a thread of its own and tells
// a listener what it does as typed events; it can be cancelled from another
// thread. Real speech engine, real encoder, real files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/run_events.h"
#include "conversion/conversion_run.h"
#include "session/session.h"
#include "speech/espeak_engine.h"
#include "support/make_pptx.h"
#include "support/test_paths.h"
#include "util/files.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteTextPresentation;

const char* OutcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kConverted:
      return "converted";
    case FileOutcome::kNotConverted:
      return "not converted";
    case FileOutcome::kPartsLeftOut:
      return "parts left out";
  }
  return "?";
}

const char* KindName(MessageKind kind) {
  switch (kind) {
    case MessageKind::kInformation:
      return "information";
    case MessageKind::kErrorReport:
      return "error report";
    case MessageKind::kClosing:
      return "closing";
  }
  return "?";
}

// Records the events that tell what the run did (progress and pointer
// changes are many and are the window's concern), and the threads they came
// from. `on_phase` runs on the run's thread as a phase starts.
class Recorder : public RunListener {
 public:
  void RunStarted(int file_count) override { Add("run started " + std::to_string(file_count)); }
  void FileStarted(int index, int count, const std::string& source) override {
    Add("file " + std::to_string(index) + "/" + std::to_string(count) + " " +
        FileNameOf(source));
  }
  void PhaseStarted(int index, RunPhase phase) override {
    const std::string line = "phase " + std::to_string(index) + " " + PhaseName(phase);
    // A phase that comes again (every chunk is spoken, then encoded) is one line.
    if (std::lock_guard lock(mutex_); !events_.empty() && events_.back() == line) return;
    Add(line);
    if (on_phase) on_phase(phase);
  }
  Answer Message(const RunMessage& message) override {
    std::string line = std::string("message ") + KindName(message.kind);
    if (message.kind == MessageKind::kErrorReport) {
      line += " at " + std::to_string(message.step) + " in " + message.location;
    }
    if (message.kind == MessageKind::kClosing) line += ": " + message.text;
    Add(line);
    return Answer::kOk;
  }
  void FileFinished(const FileResult& result) override {
    Add("finished " + std::to_string(result.index) + " " + FileNameOf(result.source) + " " +
        OutcomeName(result.outcome) + (result.reason.empty() ? "" : " (" + result.reason + ")"));
  }
  void RunFinished(const std::vector<std::string>& not_converted) override {
    Add("run finished, " + std::to_string(not_converted.size()) + " not converted");
  }
  void ProgressValue(int value) override {
    std::lock_guard lock(mutex_);
    values_.push_back(value);
  }

  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // The progress bar's values, in order.
  std::vector<int> Values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  std::function<void(RunPhase)> on_phase;

 private:
  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
    threads_.push_back(std::this_thread::get_id());
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;
  std::vector<int> values_;
};

class RunEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { session_.ReopenSpeechEngine(); }
  std::string Deck(const std::string& name, const std::vector<std::string>& boxes) {
    const std::string path = in_ / name;
    WriteTextPresentation(path, boxes);
    return path;
  }

  ScopedTemp temp_;  // a private work folder per test
  TempDir in_;
  TempDir out_;
  Session session_{[] { return OpenEspeakEngine(); }};
  Recorder recorder_;
};

TEST_F(RunEventsTest, TheRunTellsEachFileItsPhasesAndHowItEndedFromItsOwnThread) {
  const FixedRunChoices choices(SaveOption::kOutputFolder, out_.path(), SpeechSettings{100, 10, 0});
  const std::vector<std::string> files = {Deck("good.pptx", {"Hello there."}),
                                          in_ / "missing.pptx"};
  ASSERT_TRUE(session_.StartConversion(recorder_, choices, files, "Talvorin"));
  // A second start while the first runs is refused.
  EXPECT_FALSE(session_.StartConversion(recorder_, choices, files, "Talvorin"));
  session_.WaitForConversion();

  const std::vector<std::string> events = recorder_.Events();
  const std::vector<std::string> expected = {
      "run started 2",
      "file 1/2 good.pptx",
      "phase 1 reading",
      "phase 1 speaking",
      "phase 1 encoding",
      "finished 1 good.pptx converted",
      "file 2/2 missing.pptx",
      "phase 2 reading",
      "message error report at 134 in Tessaly2021/08/31.Form1.PushButton1_Click",
      "finished 2 missing.pptx not converted (Cannot read '" + files[1] +
          "': No such file or directory)",
      "message closing: Done.\r\n\r\nThese files were not converted:\r\n" + files[1] +
          "\r\n\r\n1 error report was made during the conversion.",
      "run finished, 1 not converted",
  };
  EXPECT_EQ(events, expected);
  for (const std::thread::id id : recorder_.Threads()) {
    EXPECT_NE(id, std::this_thread::get_id()) << "an event came from the starting thread";
  }
  EXPECT_EQ(session_.NotConverted(), std::vector<std::string>{files[1]});
  EXPECT_TRUE(fs::exists(out_ / "good.mp3"));
  EXPECT_FALSE(session_.Busy());
}

TEST_F(RunEventsTest, ACancelledRunStopsAtOnceAndListsWhatItDidNotFinish) {
  // At the slowest rate this deck is several chunks of speech.
  std::string lines;
  for (int k = 1; k <= 150; ++k) lines += "line number " + std::to_string(k) + "\n";
  const FixedRunChoices choices(SaveOption::kOutputFolder, out_.path(),
                                SpeechSettings{100, -10, 0});
  const std::vector<std::string> files = {Deck("long.pptx", {lines}),
                                          Deck("next.pptx", {"Never reached."})};
  std::mutex mutex;
  std::condition_variable speaking;
  bool spoke = false;
  recorder_.on_phase = [&](RunPhase phase) {
    if (phase != RunPhase::kSpeaking) return;
    std::lock_guard lock(mutex);
    spoke = true;
    speaking.notify_all();
  };
  ASSERT_TRUE(session_.StartConversion(recorder_, choices, files, "Talvorin"));
  {
    std::unique_lock lock(mutex);
    speaking.wait(lock, [&] { return spoke; });
  }
  session_.CancelConversion();
  session_.WaitForConversion();

  const std::vector<std::string> events = recorder_.Events();
  ASSERT_GE(events.size(), 4u);
  const std::vector<std::string> tail(events.end() - 4, events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "finished 1 long.pptx not converted (the conversion was stopped)",
                      "finished 2 next.pptx not converted (the conversion was stopped)",
                      "message closing: Done.\r\n\r\nThese files were not converted because "
                      "the conversion was stopped:\r\n" +
                          files[0] + "\r\n" + files[1],
                      "run finished, 2 not converted"}));
  // The second file never started; nothing is left in the output folder.
  for (const std::string& event : events) EXPECT_NE(event, "file 2/2 next.pptx");
  EXPECT_TRUE(fs::is_empty(out_.path()));
  EXPECT_EQ(session_.Children().Count(), 0u);
  EXPECT_FALSE(session_.Busy());
  // The steps that failed as the children were killed are the stop's doing.
  for (const std::string& event : events) {
    EXPECT_FALSE(event.starts_with("message error report")) << event;
  }
}

// A file that cannot be read costs one report and itself: the run goes on
// with the next file at once (the listener answers at once, as the window
// does when nobody is asked), and the closing message counts the report.
TEST_F(RunEventsTest, ACorruptDeckCostsOneReportAndTheNextDeckIsConverted) {
  const FixedRunChoices choices(SaveOption::kOutputFolder, out_.path(), SpeechSettings{100, 10, 0});
  const std::string corrupt = in_ / "corrupt.pptx";
  testing::WriteFile(corrupt, std::string("PK\x03\x04 not a deck at all"));
  const std::vector<std::string> files = {corrupt, Deck("good.pptx", {"Hello there."})};
  ASSERT_TRUE(session_.StartConversion(recorder_, choices, files, "Talvorin"));
  session_.WaitForConversion();

  const std::vector<std::string> events = recorder_.Events();
  const auto reports = std::count_if(events.begin(), events.end(), [](const std::string& e) {
    return e.starts_with("message error report");
  });
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(fs::exists(out_ / "good.mp3"));
  EXPECT_EQ(session_.NotConverted(), std::vector<std::string>{corrupt});
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2],
            "message closing: Done.\r\n\r\nThese files were not converted:\r\n" + corrupt +
                "\r\n\r\n1 error report was made during the conversion.");
}

// The bar shows the files done plus the current file's share of its chunks
// spoken and encoded: it starts at 0, never goes back, reaches 100 with the
// last file's last chunk and is put back to 0 as the run ends.
TEST_F(RunEventsTest, TheBarGrowsWithEachFilesChunksFromZeroToAHundred) {
  // At the slowest rate a chunk holds 50 lines: three chunks.
  std::string long_text;
  for (int k = 1; k <= 120; ++k) long_text += "Line " + std::to_string(k) + ".\n";
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> decks;  // each deck's one text box
    std::vector<int> passed;  // values the bar must show on its way
  } cases[] = {
      {"one short file", {{"Hello there."}}, {0, 50, 100}},
      {"one file of three chunks", {{long_text}}, {0, 16, 33, 50, 66, 83, 100}},
      {"two files", {{"Hello there."}, {"Good bye."}}, {0, 25, 50, 75, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    TempDir in;
    std::vector<std::string> files;
    for (std::size_t k = 0; k < c.decks.size(); ++k) {
      files.push_back(in / ("deck" + std::to_string(k) + ".pptx"));
      WriteTextPresentation(files.back(), c.decks[k]);
    }
    const FixedRunChoices choices(SaveOption::kOutputFolder, out_.path(),
                                  SpeechSettings{100, -10, 0});
    ASSERT_TRUE(session_.StartConversion(recorder, choices, files, "Talvorin"));
    session_.WaitForConversion();
    ASSERT_TRUE(session_.NotConverted().empty());

    std::vector<int> values = recorder.Values();
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.back(), 0) << "the bar is put back as the run ends";
    values.pop_back();
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()))
        << ::testing::PrintToString(values);
    for (const int passed : c.passed) {
      EXPECT_NE(std::find(values.begin(), values.end(), passed), values.end())
          << passed << " not in " << ::testing::PrintToString(values);
    }
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 100);
  }
}

// The window lowers its runs below itself: the run's thread, and so every
// child it starts, works at the lower priority; the starting thread keeps
// its own.
TEST_F(RunEventsTest, ARunWorksAtTheNicenessItWasGiven) {
  struct Priority : RunListener {
    int seen = -100;
    void RunStarted(int) override {
      seen = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    }
  } priority;
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (before > 9) GTEST_SKIP() << "already at niceness " << before;
  session_.SetRunNiceness(10);
  const FixedRunChoices choices(SaveOption::kOutputFolder, out_.path(), SpeechSettings{100, 10, 0});
  ASSERT_TRUE(
      session_.StartConversion(priority, choices, {Deck("deck.pptx", {"Hi."})}, "Talvorin"));
  session_.WaitForConversion();
  EXPECT_EQ(priority.seen, before + 10);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

}  // namespace
}  // namespace talvorin

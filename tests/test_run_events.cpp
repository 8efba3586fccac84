// A run started through the session works on a thread of its own and tells
// a listener what it does as typed events; it can be cancelled from another
// thread. Real speech engine, real encoder, real files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/run_event_json.h"
#include "core/run_events.h"
#include "conversion/work_meter.h"
#include "conversion/conversion_run.h"
#include "session/session.h"
#include "speech/espeak_engine.h"
#include "support/make_pptx.h"
#include "support/run_choices.h"
#include "support/test_paths.h"
#include "util/files.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteTextPresentation;

// Records the events that tell what the run did, and the threads they came
// from; of the progress only each file's share done. `on_phase` runs on the
// run's thread as a phase starts.
class Recorder : public RunListener {
 public:
  void RunStarted(const std::vector<std::string>& files) override {
    Add("run started " + std::to_string(files.size()));
  }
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
  void Progress(const FileProgress& progress) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(progress);
  }
  void Notice(const RunNotice& notice) override {
    std::string line = std::string("notice ") + NoticeKindName(notice.kind);
    if (notice.kind == NoticeKind::kErrorReport) {
      line += " at " + std::to_string(notice.step) + " in " + notice.location;
    }
    if (notice.kind == NoticeKind::kClosing) line += ": " + notice.text;
    Add(line);
  }
  void FileFinished(const FileResult& result) override {
    Add("finished " + std::to_string(result.index) + " " + FileNameOf(result.source) + " " +
        OutcomeName(result.outcome) + (result.reason.empty() ? "" : " (" + result.reason + ")"));
  }
  void RunFinished(const RunSummary& summary) override {
    Add("run finished, " + std::to_string(summary.not_converted.size() + summary.stopped.size()) +
        " not converted");
  }

  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::vector<FileProgress> Progresses() const {
    std::lock_guard lock(mutex_);
    return progress_;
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
  std::vector<FileProgress> progress_;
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
  const RunChoices choices = testing::OutputChoices(out_.path(), SpeechSettings{100, 10, 0});
  const std::vector<std::string> files = {Deck("good.pptx", {"Hello there."}),
                                          in_ / "missing.pptx"};
  RunHandle run = session_.Start(recorder_, RunRequest{files, choices});
  ASSERT_TRUE(run);
  // A second start while the first runs is refused.
  EXPECT_FALSE(session_.Start(recorder_, RunRequest{files, choices}));
  run.Wait();

  const std::vector<std::string> events = recorder_.Events();
  const std::vector<std::string> expected = {
      "run started 2",
      "file 1/2 good.pptx",
      "phase 1 reading",
      "phase 1 speaking",
      "phase 1 levelling",
      "phase 1 encoding",
      "phase 1 tagging",
      "finished 1 good.pptx converted",
      "file 2/2 missing.pptx",
      "phase 2 reading",
      "notice error_report at 134 in Tessaly2021/08/31.Form1.PushButton1_Click",
      "finished 2 missing.pptx not converted (Cannot read '" + files[1] +
          "': No such file or directory)",
      "notice closing: Done.\r\n\r\nThese files were not converted:\r\n" + files[1] +
          "\r\n\r\n1 error report was made during the conversion.",
      "run finished, 1 not converted",
  };
  EXPECT_EQ(events, expected);
  for (const std::thread::id id : recorder_.Threads()) {
    EXPECT_NE(id, std::this_thread::get_id()) << "an event came from the starting thread";
  }
  EXPECT_EQ(run.Wait().not_converted, std::vector<std::string>{files[1]});
  EXPECT_TRUE(fs::exists(out_ / "good.mp3"));
  run = RunHandle();  // busy while a handle lives
  EXPECT_FALSE(session_.Busy());
}

TEST_F(RunEventsTest, ACancelledRunStopsAtOnceAndListsWhatItDidNotFinish) {
  // At the slowest rate this deck is several chunks of speech.
  std::string lines;
  for (int k = 1; k <= 150; ++k) lines += "line number " + std::to_string(k) + "\n";
  const RunChoices choices = testing::OutputChoices(out_.path(), SpeechSettings{100, -10, 0});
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
  RunHandle run = session_.Start(recorder_, RunRequest{files, choices});
  ASSERT_TRUE(run);
  {
    std::unique_lock lock(mutex);
    speaking.wait(lock, [&] { return spoke; });
  }
  run.Cancel();
  run.Wait();

  const std::vector<std::string> events = recorder_.Events();
  ASSERT_GE(events.size(), 4u);
  const std::vector<std::string> tail(events.end() - 4, events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "finished 1 long.pptx not converted (the conversion was stopped)",
                      "finished 2 next.pptx not converted (the conversion was stopped)",
                      "notice closing: Done.\r\n\r\nThese files were not converted because "
                      "the conversion was stopped:\r\n" +
                          files[0] + "\r\n" + files[1],
                      "run finished, 2 not converted"}));
  // The second file never started; nothing is left in the output folder.
  for (const std::string& event : events) EXPECT_NE(event, "file 2/2 next.pptx");
  EXPECT_TRUE(fs::is_empty(out_.path()));
  EXPECT_EQ(session_.Children().Count(), 0u);
  run = RunHandle();  // busy while a handle lives
  EXPECT_FALSE(session_.Busy());
  // The steps that failed as the children were killed are the stop's doing.
  for (const std::string& event : events) {
    EXPECT_FALSE(event.starts_with("notice error_report")) << event;
  }
}

// A file that cannot be read costs one report and itself: the run goes on
// with the next file at once (the listener answers at once, as the window
// does when nobody is asked), and the closing message counts the report.
TEST_F(RunEventsTest, ACorruptDeckCostsOneReportAndTheNextDeckIsConverted) {
  const RunChoices choices = testing::OutputChoices(out_.path(), SpeechSettings{100, 10, 0});
  const std::string corrupt = in_ / "corrupt.pptx";
  testing::WriteFile(corrupt, std::string("PK\x03\x04 not a deck at all"));
  const std::vector<std::string> files = {corrupt, Deck("good.pptx", {"Hello there."})};
  RunHandle run = session_.Start(recorder_, RunRequest{files, choices});
  ASSERT_TRUE(run);
  run.Wait();

  const std::vector<std::string> events = recorder_.Events();
  const auto reports = std::count_if(events.begin(), events.end(), [](const std::string& e) {
    return e.starts_with("notice error_report");
  });
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(fs::exists(out_ / "good.mp3"));
  EXPECT_EQ(run.Wait().not_converted, std::vector<std::string>{corrupt});
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2],
            "notice closing: Done.\r\n\r\nThese files were not converted:\r\n" + corrupt +
                "\r\n\r\n1 error report was made during the conversion.");
}

// A listener that fails stops the run, not the program: the run says why
// and still ends with RunFinished, and the session is free again.
TEST_F(RunEventsTest, AFailingListenerEndsTheRunWithItsReason) {
  struct Failing : Recorder {
    void FileStarted(int, int, const std::string&) override {
      throw std::runtime_error("the listener broke");
    }
    void FileFinished(const FileResult&) override { throw std::runtime_error("and again"); }
  } failing;
  const RunChoices choices = testing::OutputChoices(out_.path(), SpeechSettings{100, 10, 0});
  RunHandle run = session_.Start(failing, RunRequest{{Deck("deck.pptx", {"Hello."})}, choices});
  ASSERT_TRUE(run);
  run.Wait();
  const std::vector<std::string> events = failing.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "notice warning") << ::testing::PrintToString(events);
  EXPECT_EQ(events.back(), "run finished, 1 not converted");
  run = RunHandle();  // busy while a handle lives
  EXPECT_FALSE(session_.Busy());
}

// Busy is one hold, taken in one step: a run, a batch and the rate test
// each start only when nothing else holds it, and the session is free again
// once the handle that holds it is let go of.
TEST_F(RunEventsTest, RunsAndTheRateTestShareOneBusyHold) {
  session_.ReopenSpeechEngine();
  const RunRequest request{{Deck("deck.pptx", {"Hi."})},
                           testing::OutputChoices(out_.path(), SpeechSettings{100, 10, 0})};
  struct Told : Notices {
    void Notify(const RunNotice& notice) override { kinds.push_back(notice.kind); }
    std::vector<NoticeKind> kinds;
  } told;
  {
    std::optional<BusyHold> hold = session_.HoldBusy();
    ASSERT_TRUE(hold);
    EXPECT_TRUE(session_.Busy());
    EXPECT_FALSE(session_.HoldBusy());
    EXPECT_FALSE(session_.Start(recorder_, request));
    EXPECT_FALSE(session_.StartTestSpeed(told, SpeechSettings{}, {}));
    // The voice the run or the test speaks with stays open.
    EXPECT_THROW(session_.OpenEngineForVoice("0"), std::exception);
  }
  EXPECT_FALSE(session_.Busy());

  int finished = 0;
  RunHandle test = session_.StartTestSpeed(told, SpeechSettings{100, 10, 0}, [&] { ++finished; });
  ASSERT_TRUE(test);
  EXPECT_FALSE(session_.Start(recorder_, request));
  test.Wait();
  EXPECT_EQ(finished, 1);
  // Nothing but, on a machine without sound, that news.
  for (const NoticeKind kind : told.kinds) EXPECT_EQ(kind, NoticeKind::kWarning);
  EXPECT_TRUE(session_.Busy()) << "the handle still holds it";
  test = RunHandle();
  EXPECT_FALSE(session_.Busy());

  // Of many starts at once, one wins.
  std::atomic<int> won{0};
  std::vector<std::optional<BusyHold>> holds(8);
  std::vector<std::thread> threads;
  for (auto& hold : holds) {
    threads.emplace_back([&] {
      if (std::optional<BusyHold> got = session_.HoldBusy()) {
        hold.emplace(std::move(*got));
        ++won;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
}

// Each file's progress is told in work done: for every file it starts low,
// never goes back, and ends with all of the file's work done.
TEST_F(RunEventsTest, EachFilesProgressGrowsToItsWholeWork) {
  // At the slowest rate a chunk holds 50 lines: three chunks.
  std::string long_text;
  for (int k = 1; k <= 120; ++k) long_text += "Line " + std::to_string(k) + ".\n";
  const struct {
    const char* name;
    std::vector<std::vector<std::string>> decks;  // each deck's one text box
  } cases[] = {
      {"one short file", {{"Hello there."}}},
      {"one file of three chunks", {{long_text}}},
      {"two files", {{"Hello there."}, {"Good bye."}}},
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
    const RunChoices choices = testing::OutputChoices(out_.path(), SpeechSettings{100, -10, 0});
    RunHandle run = session_.Start(recorder, RunRequest{files, choices});
    ASSERT_TRUE(run);
    ASSERT_TRUE(run.Wait().not_converted.empty());

    const std::vector<FileProgress> progress = recorder.Progresses();
    for (int file = 1; file <= static_cast<int>(files.size()); ++file) {
      std::vector<double> shares;
      for (const FileProgress& p : progress) {
        if (p.index != file) continue;
        ASSERT_GT(p.total, 0u);
        ASSERT_LE(p.done, p.total);
        shares.push_back(static_cast<double>(p.done) / p.total);
      }
      ASSERT_GE(shares.size(), 2u) << "file " << file;
      EXPECT_LT(shares.front(), 0.5) << "file " << file;
      EXPECT_DOUBLE_EQ(shares.back(), 1.0) << "file " << file;
      std::vector<std::uint64_t> done;
      for (const FileProgress& p : progress) {
        if (p.index == file) done.push_back(p.done);
      }
      EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << ::testing::PrintToString(done);
    }
  }
}

// The events as JSON lines and back: every field arrives as it was sent.
TEST(RunEventJsonTest, EveryEventComesBackFromItsLine) {
  std::vector<std::string> lines;
  JsonEventWriter writer([&lines](const std::string& line) { lines.push_back(line); });
  Recorder sent;
  const auto both = [&](auto&& tell) {
    tell(static_cast<RunListener&>(writer));
    tell(static_cast<RunListener&>(sent));
  };
  both([](RunListener& l) { l.RunStarted({"a.pptx", "b\"c.odp"}); });
  both([](RunListener& l) { l.FileStarted(1, 2, "a.pptx"); });
  both([](RunListener& l) { l.PhaseStarted(1, RunPhase::kLevelling); });
  both([](RunListener& l) { l.Progress({1, RunPhase::kEncoding, 1200, 5000, 9.5}); });
  both([](RunListener& l) {
    l.Notice({NoticeKind::kErrorReport, "whole\r\ntext", "it failed", "Form1.Start", 134});
  });
  both([](RunListener& l) {
    l.FileFinished({2, "b\"c.odp", FileOutcome::kPartsLeftOut, "some of it", "b.mp3", 61.25});
  });
  both([](RunListener& l) { l.RunFinished({{"x"}, {"y"}, {"z"}, {"x"}, 3}); });
  ASSERT_EQ(lines.size(), 7u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("{\"event\":")) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
  Recorder received;
  for (const std::string& line : lines) EXPECT_TRUE(ReplayEventLine(line, received)) << line;
  EXPECT_EQ(received.Events(), sent.Events());
  const std::vector<FileProgress> progress = received.Progresses();
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].phase, RunPhase::kEncoding);
  EXPECT_EQ(progress[0].done, 1200u);
  EXPECT_EQ(progress[0].total, 5000u);
  EXPECT_DOUBLE_EQ(progress[0].seconds_left, 9.5);
  for (const char* bad : {"", "not json", "[1,2]", "{\"event\":\"unknown\"}",
                          "{\"event\":\"phase\",\"file\":1,\"phase\":\"dancing\"}"}) {
    EXPECT_FALSE(ReplayEventLine(bad, received)) << bad;
  }
}

// Once the run has measured its speeds, the share of a file's work done
// follows the share of its time that has passed, whatever each kind of work
// costs; the time left counts the files after it.
TEST(WorkMeterTest, TheShareDoneFollowsTheTimeAtTheSpeedsMeasured) {
  double now = 0;
  WorkMeter meter([&now] { return now; });
  meter.StartRun(3);
  // 20,000 bytes spoken at 4,000 a second (5 s), while a third of the 30 s
  // of audio is encoded alongside; the rest encoded after it in 4 s: 9 s a
  // file, far from the speeds the meter starts with.
  const std::uint64_t bytes = 20000, samples = 30 * 22050;
  const std::uint64_t rest = samples - samples / 3;
  std::vector<std::pair<double, double>> shares;  // (time's share, work's share)
  const auto convert = [&](int index) {
    const double start = now;
    shares.clear();
    const auto look = [&] {
      const FileProgress p = meter.Now(RunPhase::kSpeaking);
      ASSERT_GT(p.total, 0u);
      ASSERT_LE(p.done, p.total);
      shares.emplace_back((now - start) / 9, static_cast<double>(p.done) / p.total);
    };
    meter.StartFile(index);
    meter.FileText(bytes);
    meter.StartStep(Work::kSpeaking, bytes);
    for (int k = 1; k <= 5; ++k) {
      now += 1;
      meter.Advance(4000 * k);
      look();
    }
    meter.FinishStep();
    meter.Spoken(bytes, samples);
    meter.EncodedAlongside(samples / 3, samples);
    meter.StartStep(Work::kEncoding, rest, samples);
    FileProgress at_8;
    for (int k = 1; k <= 4; ++k) {
      now += 1;
      meter.Advance(rest * k / 4);
      look();
      if (k == 3) at_8 = meter.Now(RunPhase::kEncoding);
    }
    meter.FinishStep();
    meter.FinishFile();
    return at_8;
  };
  // The first file: the share grows to the whole, never back.
  convert(1);
  for (std::size_t k = 1; k < shares.size(); ++k) EXPECT_GE(shares[k].second, shares[k - 1].second);
  EXPECT_DOUBLE_EQ(shares.back().second, 1.0);
  // The second: the speeds are known.
  const FileProgress at_8 = convert(2);
  for (const auto& [time, work] : shares) EXPECT_NEAR(work, time, 0.05) << "at " << time;
  // One second of this file, and a third file of nine.
  EXPECT_NEAR(at_8.seconds_left, 1 + 9, 1);
}

// A step that turns out far faster than the meter first reckoned (its
// speed measured, no longer the starting guess) takes nothing back: the
// file's work done never goes back, and never passes its total.
TEST(WorkMeterTest, AFasterStepTakesNoWorkBack) {
  double now = 0;
  WorkMeter meter([&now] { return now; });
  meter.StartRun(1);
  meter.StartFile(1);
  meter.FileText(1000);
  meter.StartStep(Work::kSpeaking, 1000);
  now += 1;
  meter.Advance(1000);
  meter.FinishStep();
  meter.Spoken(1000, 22050);
  // Encoding worth 100 s at the starting guess, nearly done at once.
  const std::uint64_t units = 230'000'000;
  meter.StartStep(Work::kEncoding, units);
  std::vector<FileProgress> told;
  for (const auto& [seconds, done] : std::vector<std::pair<double, std::uint64_t>>{
           {0.01, units / 10 * 9}, {0.2, units / 100 * 95}, {0.3, units}}) {
    now += seconds;
    meter.Advance(done);
    told.push_back(meter.Now(RunPhase::kEncoding));
  }
  for (std::size_t k = 0; k < told.size(); ++k) {
    EXPECT_LE(told[k].done, told[k].total) << k;
    if (k > 0) {
      EXPECT_GE(told[k].done, told[k - 1].done) << k;
    }
  }
}

// The window lowers its runs below itself: the run's thread, and so every
// child it starts, works at the lower priority; the starting thread keeps
// its own.
TEST_F(RunEventsTest, ARunWorksAtTheNicenessItWasGiven) {
  struct Priority : RunListener {
    int seen = -100;
    void RunStarted(const std::vector<std::string>&) override {
      seen = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    }
  } priority;
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (before > 9) GTEST_SKIP() << "already at niceness " << before;
  session_.SetRunNiceness(10);
  const RunChoices choices = testing::OutputChoices(out_.path(), SpeechSettings{100, 10, 0});
  RunHandle run = session_.Start(priority, RunRequest{{Deck("deck.pptx", {"Hi."})}, choices});
  ASSERT_TRUE(run);
  run.Wait();
  EXPECT_EQ(priority.seen, before + 10);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

}  // namespace
}  // namespace talvorin

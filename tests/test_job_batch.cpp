// The batch scheduler: jobs in flight at once, results and messages handed
// on in input order whatever order the jobs end in, job folders kept apart,
// and jobs that fail to start or are killed. The jobs are small shell
// scripts; the real job (`talvorin convert` for one file) is driven in
// test_convert_command.
#include "conversion/job_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "util/error.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

struct RecordingDisplay : BatchDisplay {
  void JobState(int entry, const std::string& state) override { states[entry].push_back(state); }
  void JobProgress(int entry, const FileProgress& progress) override {
    shares[entry].push_back(static_cast<double>(progress.done) / progress.total);
  }
  void JobFinished(int entry, const FileResult& result) override {
    finished.push_back(entry);
    outcome[entry] = result.outcome == FileOutcome::kConverted;
  }
  void JobMessages(int entry, const std::string& text, const FileResult& result) override {
    handed_on.push_back(entry);
    messages[entry] = text;
    reasons[entry] = result.reason;
  }
  std::map<int, std::vector<std::string>> states;
  std::vector<int> finished;
  std::map<int, bool> outcome;
  std::vector<int> handed_on;
  std::map<int, std::string> messages;
  std::map<int, std::string> reasons;
  std::map<int, std::vector<double>> shares;
};

// A job's event line as its run writes it, for a shell script's echo.
std::string Event(const std::string& json) { return "echo '" + json + "'"; }

// What each entry's job does, as a shell script run in its job folder's
// parent; $1 is the job folder, $2 the shared log.
struct Case {
  std::string script;
  bool converted;
};

TEST(JobBatch, MessagesComeInInputOrderWhateverOrderTheJobsEndIn) {
  TempDir work;
  const std::string log = work / "log";
  const std::vector<Case> cases = {
      // Ends only once the fourth job has started, so after the second and
      // third (a minute at most).
      {Event(R"({"event":"phase","file":1,"phase":"reading"})") +
           "; i=0; while [ \"$(grep -c start \"$2\")\" -lt 4 ] && [ $i -lt 6000 ]; do "
           "sleep 0.01; i=$((i+1)); done; echo first >&2",
       true},
      {Event(R"({"event":"phase","file":1,"phase":"speaking"})") + "; echo second >&2; " +
           Event(R"({"event":"file_finished","file":1,"source":"deck2","outcome":"not_converted",)"
                 R"("reason":"deck2 is not a presentation","output":"","audio_seconds":0})") +
           "; exit 1",
       false},
      {Event(R"({"event":"phase","file":1,"phase":"encoding"})") + "; " +
           Event(R"({"event":"progress","file":1,"phase":"encoding","done":50,"total":200,"seconds_left":3})") +
           "; echo third >&2",
       true},
      {"echo end >>\"$2\"; kill -9 $$", false},
      {"echo fifth >&2", true},
      {"exit 143", false},
  };
  std::vector<std::string> sources;
  for (std::size_t k = 0; k < cases.size(); ++k) sources.push_back("deck" + std::to_string(k + 1));
  const JobCommand command = [&](int entry, const std::string& folder) {
    return std::vector<std::string>{"/bin/sh", "-c",
                                    "echo start >>\"$2\"; (" + cases[entry - 1].script +
                                        "); status=$?; echo end >>\"$2\"; exit $status",
                                    "sh", folder, log};
  };
  ChildRegistry registry;
  RecordingDisplay display;
  const std::vector<int> not_converted =
      RunJobBatch(sources, 2, work.path(), command, registry, display);

  EXPECT_EQ(not_converted, (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(display.handed_on, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_NE(display.finished, display.handed_on) << "the slow first job ends after others";
  EXPECT_EQ(display.messages[1], "first\n");
  EXPECT_EQ(display.messages[2], "second\n");
  EXPECT_EQ(display.messages[3], "third\n");
  for (int entry : {1, 3, 5}) EXPECT_EQ(display.reasons[entry], "") << entry;
  // The reason the job's run gave, word for word.
  EXPECT_EQ(display.reasons[2], "deck2 is not a presentation");
  EXPECT_NE(display.reasons[4].find("Cannot convert 'deck4': its job ended: killed by signal 9"),
            std::string::npos)
      << display.reasons[4];
  EXPECT_NE(display.reasons[6].find("Cannot convert 'deck6': its job ended: exit code 143"),
            std::string::npos)
      << display.reasons[6];
  EXPECT_EQ(display.shares[3], std::vector<double>{0.25});
  for (const auto& [entry, converted] : display.outcome) {
    EXPECT_EQ(converted, cases[entry - 1].converted) << entry;
  }
  EXPECT_EQ(display.states[1], (std::vector<std::string>{"starting", "reading"}));
  EXPECT_EQ(display.states[3], (std::vector<std::string>{"starting", "encoding"}));

  // Never more than two in flight.
  int running = 0, most = 0;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    running += line == "start" ? 1 : -1;
    most = std::max(most, running);
  }
  EXPECT_EQ(most, 2);
  EXPECT_EQ(registry.Count(), 0u);
}

TEST(JobBatch, EachSlotHasItsOwnFolderInTheWorkFolder) {
  TempDir work;
  std::set<std::string> folders;
  const JobCommand command = [&](int, const std::string& folder) {
    folders.insert(folder);
    return std::vector<std::string>{"/bin/sh", "-c",
                                    "[ -d \"$1\" ] && [ ! -e \"$1/busy\" ] && touch \"$1/busy\" && "
                                    "sleep 0.1 && rm \"$1/busy\"",
                                    "sh", folder};
  };
  ChildRegistry registry;
  RecordingDisplay display;
  EXPECT_TRUE(RunJobBatch(std::vector<std::string>(6, "deck"), 3, work.path(), command, registry,
                          display)
                  .empty());
  EXPECT_EQ(folders, (std::set<std::string>{JobFolder(work.path(), 1), JobFolder(work.path(), 2),
                                            JobFolder(work.path(), 3)}));
  for (const std::string& folder : folders) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }

  // The next batch starts without them, whatever they hold.
  WriteFile(JobFolder(work.path(), 2) + "/output001.wav", "stale");
  fs::create_directory_symlink(work.path(), JobFolder(work.path(), 9));
  WriteFile(work / "keep.txt", "not a job's");
  RemoveJobFolders(work.path());
  for (int slot : {1, 2, 3, 9}) EXPECT_FALSE(fs::exists(fs::symlink_status(JobFolder(work.path(), slot))));
  EXPECT_EQ(ReadFile(work / "keep.txt"), "not a job's");
}

TEST(JobBatch, AJobThatCannotStartIsNotConvertedAndSaysWhy) {
  TempDir work;
  const JobCommand command = [&](int entry, const std::string&) {
    return entry == 1 ? std::vector<std::string>{work / "no-such-program"}
                      : std::vector<std::string>{"/bin/true"};
  };
  ChildRegistry registry;
  RecordingDisplay display;
  EXPECT_EQ(RunJobBatch({"a.pptx", "b.pptx"}, 2, work.path(), command, registry, display),
            (std::vector<int>{1}));
  EXPECT_NE(display.reasons[1].find("Cannot start the conversion of 'a.pptx'"), std::string::npos)
      << display.reasons[1];
  EXPECT_NE(display.reasons[1].find("No such file or directory"), std::string::npos)
      << display.reasons[1];
  EXPECT_EQ(display.handed_on, (std::vector<int>{1, 2}));
}

// A stopped batch starts no further job, tells its running jobs to stop
// (each ends as a job told SIGTERM does) and ends every entry it did not
// start as stopped, in input order.
TEST(JobBatch, AStoppedBatchEndsItsRunningJobsAndStartsNoMore) {
  TempDir work;
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  const JobCommand command = [&](int, const std::string&) {
    ++started;
    stop.store(true);  // once the first job is on its way
    return std::vector<std::string>{"/bin/sh", "-c", "sleep 30"};
  };
  ChildRegistry registry;
  RecordingDisplay display;
  EXPECT_EQ(RunJobBatch({"a.pptx", "b.pptx", "c.pptx"}, 1, work.path(), command, registry, display,
                        nullptr, &stop),
            (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(display.handed_on, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(display.reasons[2], "the conversion was stopped");
  EXPECT_EQ(display.reasons[3], "the conversion was stopped");
  EXPECT_EQ(registry.Count(), 0u);
}

}  // namespace
}  // namespace talvorin

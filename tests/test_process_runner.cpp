// The external process runners: start failures, exit codes, the pass
// structure of the polling loops, the progress texts and bar arithmetic, and
// the registry that lets the program stop its children.
#include "process/process_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "process/child_process.h"
#include "process/child_registry.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/error.h"

namespace talvorin {
namespace {

using testing::FakeUi;
using testing::Gone;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const std::string kCaption =
    "Processing file 2 of 4.. please wait patiently.. Please do not click on anything..3";

// A child that runs until `flag` exists.
std::vector<std::string> RunsUntilFlag(const std::string& flag) {
  return {"/bin/sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done", "sh", flag};
}

// Blocks until a child of this process has ended, without reaping it, and
// gives its pid.
pid_t WaitForChildToEnd() {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  do {
    rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  EXPECT_EQ(rc, 0) << std::strerror(errno);
  return info.si_pid;
}

// Makes the RunsUntilFlag child end inside the first pump for which `when`
// is true: the flag is created and the pump returns only once the child
// has ended, so the runner sees the end at the start of the next pass.
void EndChildWhen(FakeUi& ui, const std::string& flag, std::function<bool()> when,
                  pid_t* ended = nullptr) {
  ui.on_pump = [&ui, flag, when = std::move(when), ended, done = false]() mutable {
    if (done || !when()) return;
    done = true;
    WriteFile(flag, "");
    const pid_t pid = WaitForChildToEnd();
    if (ended != nullptr) *ended = pid;
  };
}

void FillList(FakeUi& ui, int entries) {
  for (int i = 1; i <= entries; ++i) ui.files.Append("/talks/deck" + std::to_string(i) + ".pptx");
}

// --- Start failures -------------------------------------------------------------

TEST(StartFailure, ResultIsErrorNumberPlusBaseAndNothingHappens) {
  TempDir dir;
  const std::string not_runnable = dir / "not-runnable";
  WriteFile(not_runnable, "#!/bin/sh\nexit 0\n");
  ::chmod(not_runnable.c_str(), 0644);
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::int32_t expected;
  } cases[] = {
      {"missing program", {dir / "no-such-program", "-h"}, -2147221502},  // ENOENT 2
      {"missing program on PATH", {"talvorin-no-such-program-xyz"}, ENOENT + kStartFailureBase},
      {"not executable", {not_runnable}, EACCES + kStartFailureBase},
      {"empty argument vector", {}, EINVAL + kStartFailureBase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUi ui;
    FillList(ui, 7);
    RunState state{true, 41, 3};
    EXPECT_EQ(RunAndWait(ui, state, c.argv), c.expected);
    EXPECT_EQ(state.progress_tick, 41);
    EXPECT_TRUE(ui.progress_texts.empty());
    EXPECT_EQ(ui.pump_count, 0);

    std::int32_t start = 50, count = 4;
    EXPECT_EQ(RunAndWaitProgress(ui, &ui, c.argv, kCaption, start, count),
              c.expected);
    EXPECT_TRUE(ui.progress_texts.empty());
    EXPECT_TRUE(ui.progress_values.empty());
    EXPECT_EQ(ui.pump_count, 0);
  }
}

// --- RunAndWait -----------------------------------------------------------------

TEST(RunAndWait, ProgramEndingAtOnceCostsAPassWithTheFileProgressText) {
  FakeUi ui;
  FillList(ui, 7);
  RunState state{true, 41, 3};
  EXPECT_EQ(RunAndWait(ui, state, {"/bin/sh", "-c", "exit 0"}), 0);

  // At least one pass; each pass pumps once, ticks once and writes one text.
  ASSERT_GE(ui.progress_texts.size(), 1u);
  EXPECT_EQ(ui.progress_texts.front(),
            "Processing file 3 of 7.. please wait patiently.. Please do not click on anything..42");
  EXPECT_EQ(state.progress_tick, 41 + static_cast<int>(ui.progress_texts.size()));
  EXPECT_EQ(ui.pump_count, static_cast<int>(ui.progress_texts.size()));
  for (std::size_t k = 0; k < ui.progress_texts.size(); ++k) {
    EXPECT_EQ(ui.progress_texts[k], FileProgressText(3, 7, 42 + static_cast<int>(k)));
  }
  EXPECT_TRUE(ui.progress_values.empty());
}

TEST(RunAndWait, EndIsNoticedOnThePassAfterItHappened) {
  // The child ends during pass k; the loop sees it at the start of pass k+1,
  // finishes that pass and stops.
  for (const int k : {1, 3}) {
    SCOPED_TRACE(k);
    TempDir dir;
    FakeUi ui;
    FillList(ui, 7);
    RunState state{true, 41, 3};
    EndChildWhen(ui, dir / "flag", [&ui, k] { return ui.pump_count == k; });
    EXPECT_EQ(RunAndWait(ui, state, RunsUntilFlag(dir / "flag")), 0);
    EXPECT_EQ(ui.pump_count, k + 1);
    EXPECT_EQ(state.progress_tick, 41 + k + 1);
    ASSERT_EQ(ui.progress_texts.size(), static_cast<std::size_t>(k + 1));
    EXPECT_EQ(ui.progress_texts.back(), FileProgressText(3, 7, 41 + k + 1));
  }
}

// The end is seen as it happens: a pass does not sleep out its period. Each
// runner is given a pass of an hour, so it returns only when the child's end
// wakes its wait, after that one pass (its pumps counted: the progress runner
// without a bar pumps twice a pass).
TEST(RunAndWait, EveryRunnerReturnsAtOnceWhenTheChildHasEnded) {
  static constexpr std::chrono::milliseconds kHour = std::chrono::hours(1);
  const struct {
    std::function<void(FakeUi&, const std::vector<std::string>&)> run;
    int pumps;
  } runners[] = {
      {[](FakeUi& ui, const std::vector<std::string>& argv) {
         RunState state{true, 0, 1};
         EXPECT_EQ(RunAndWait(ui, state, argv, nullptr, {}, kHour), 0);
       },
       1},
      {[](FakeUi& ui, const std::vector<std::string>& argv) {
         std::int32_t start = 0, count = 1;
         EXPECT_EQ(RunAndWaitProgress(ui, nullptr, argv, kCaption, start, count,
                                      nullptr, kHour),
                   0);
       },
       2},
      {[](FakeUi& ui, const std::vector<std::string>& argv) {
         RunState state{true, 0, 1};
         EXPECT_EQ(RunAllAndWait(ui, state, {argv}, nullptr, {}, kHour),
                   std::vector<std::int32_t>{0});
       },
       1},
  };
  for (const auto& runner : runners) {
    FakeUi ui;
    FillList(ui, 1);
    runner.run(ui, {"/bin/sh", "-c", "exit 0"});
    EXPECT_EQ(ui.pump_count, runner.pumps);
  }
}

TEST(RunAndWait, TextReadsTheListCountAndFileIndexAtEachPass) {
  TempDir dir;
  FakeUi ui;
  FillList(ui, 2);
  RunState state{true, 0, 1};
  // During the second pass another handler adds an entry and moves on.
  const std::string flag = dir / "flag";
  ui.on_pump = [&] {
    if (ui.pump_count == 2) {
      ui.files.Append("/talks/late.pptx");
      state.current_file_index = 2;
      WriteFile(flag, "");
      WaitForChildToEnd();
    }
  };
  RunAndWait(ui, state, RunsUntilFlag(flag));
  EXPECT_EQ(ui.progress_texts, (std::vector<std::string>{FileProgressText(1, 2, 1),
                                                         FileProgressText(2, 3, 2),
                                                         FileProgressText(2, 3, 3)}));
}

TEST(RunAndWait, ExitStatusIsPassedThroughAndSignalsGive128Plus) {
  const struct {
    const char* script;
    std::int32_t expected;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", 128 + SIGKILL},
      {"kill -TERM $$", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    FakeUi ui;
    RunState state;
    EXPECT_EQ(RunAndWait(ui, state, {"/bin/sh", "-c", c.script}), c.expected);
  }
}

TEST(RunAndWait, ChildHasNoTerminalAndDevNullStreams) {
  TempDir dir;
  const std::string out = dir / "streams";
  FakeUi ui;
  RunState state;
  // Reads stdin (must be empty) and reports where its streams point.
  const std::string script =
      "n=$(wc -c); printf '%s %s %s %s' \"$n\" \"$(readlink /proc/$$/fd/0)\" "
      "\"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > \"$1\"; echo noise; "
      "echo noise >&2";
  ASSERT_EQ(RunAndWait(ui, state, {"/bin/sh", "-c", script, "sh", out}), 0);
  EXPECT_EQ(ReadFile(out), "0 /dev/null /dev/null /dev/null");
}

TEST(RunAndWait, ErrorInsideTheLoopReachesTheCallerAndStopsTheChild) {
  TempDir dir;
  FakeUi ui;
  RunState state;
  ChildRegistry registry;
  const std::string pid_file = dir / "pid";
  pid_t child = 0;
  ui.on_pump = [&] {
    EXPECT_EQ(registry.Count(), 1u);
    while (ReadFile(pid_file).empty()) ::usleep(1000);
    child = std::stoi(ReadFile(pid_file));
    EXPECT_TRUE(registry.Contains(child));
    throw Error("pump failed");
  };
  const std::vector<std::string> argv = {
      "/bin/sh", "-c",
      "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; while :; do sleep 0.01; done", "sh",
      pid_file};
  EXPECT_THROW(RunAndWait(ui, state, argv, &registry), Error);
  EXPECT_EQ(registry.Count(), 0u);
  ASSERT_GT(child, 0);
  // Killed and reaped: the pid is no longer ours to wait for.
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(state.progress_tick, 0);
}

// --- RunAllAndWait ---------------------------------------------------------------

// The programs run at the same time: each of the two waits for the other's
// mark. Exit codes come in the order given, a program that cannot start
// gets its start failure, and every pass ticks as RunAndWait's do.
TEST(RunAllAndWait, ProgramsRunAtOnceAndGiveTheirExitCodesInOrder) {
  TempDir dir;
  FakeUi ui;
  FillList(ui, 4);
  RunState state{true, 10, 2};
  const std::string meet =
      "touch \"$1\"; n=0; while [ ! -e \"$2\" ]; do n=$((n+1)); [ $n -gt 500 ] && exit 9; "
      "sleep 0.01; done; exit $3";
  ChildRegistry registry;
  const std::vector<std::int32_t> codes = RunAllAndWait(
      ui, state,
      {{"/bin/sh", "-c", meet, "sh", dir / "a", dir / "b", "3"},
       {dir / "no-such-program"},
       {"/bin/sh", "-c", meet, "sh", dir / "b", dir / "a", "0"}},
      &registry);
  EXPECT_EQ(codes, (std::vector<std::int32_t>{3, ENOENT + kStartFailureBase, 0}));
  ASSERT_GE(ui.progress_texts.size(), 1u);
  EXPECT_EQ(state.progress_tick, 10 + static_cast<int>(ui.progress_texts.size()));
  EXPECT_EQ(ui.progress_texts.back(), FileProgressText(2, 4, state.progress_tick));
  EXPECT_EQ(ui.pump_count, static_cast<int>(ui.progress_texts.size()));
  EXPECT_EQ(registry.Count(), 0u);
}

// --- RunAndWaitProgress ---------------------------------------------------------

TEST(RunAndWaitProgress, ShortWaitOnlyRestoresTheCaptionAndPumpsFourTimesPerPass) {
  const struct {
    std::string caption;
    std::string restored;
  } cases[] = {{kCaption, kCaption}, {"", "Progress Bar"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    TempDir dir;
    FakeUi ui;
    EndChildWhen(ui, dir / "flag", [&ui] { return ui.pump_count == 1; });
    std::int32_t start = 50, count = 4;
    EXPECT_EQ(RunAndWaitProgress(ui, &ui, RunsUntilFlag(dir / "flag"), c.caption,
                                 start, count),
              0);
    EXPECT_EQ(ui.pump_count, 2 * 4);  // two passes
    EXPECT_EQ(ui.progress_texts, std::vector<std::string>{c.restored});
    EXPECT_TRUE(ui.progress_values.empty());
  }
}

TEST(RunAndWaitProgress, WithoutABarNothingIsWrittenAndTwoPumpsPerPass) {
  TempDir dir;
  FakeUi ui;
  EndChildWhen(ui, dir / "flag", [&ui] { return ui.pump_count == 1; });
  std::int32_t start = 50, count = 0;  // never divided without a bar
  EXPECT_EQ(RunAndWaitProgress(ui, nullptr, RunsUntilFlag(dir / "flag"), kCaption,
                               start, count),
            0);
  EXPECT_EQ(ui.pump_count, 2 * 2);
  EXPECT_TRUE(ui.progress_texts.empty());
  EXPECT_TRUE(ui.progress_values.empty());
}

TEST(RunAndWaitProgress, ExitStatusIsPassedThrough) {
  FakeUi ui;
  std::int32_t start = 0, count = 1;
  EXPECT_EQ(RunAndWaitProgress(ui, &ui, {"/bin/sh", "-c", "exit 3"}, "", start, count), 3);
}

// About five seconds: the waiting text appears on the 50th poll.
TEST(RunAndWaitProgress, LongWaitShowsTheWaitingCountAndSetsTheStartValue) {
  TempDir dir;
  FakeUi ui;
  ChildRegistry registry;
  pid_t ended = 0;
  // The child ends once the bar shows "... Please wait.. 1" (poll 51), so the
  // loop makes exactly 52 passes.
  EndChildWhen(
      ui, dir / "flag",
      [&ui] {
        return !ui.progress_texts.empty() && ui.progress_texts.back().ends_with("Please wait.. 1");
      },
      &ended);
  std::int32_t start = 50, count = 4;
  EXPECT_EQ(RunAndWaitProgress(ui, &ui, RunsUntilFlag(dir / "flag"), kCaption,
                               start, count, &registry),
            0);
  EXPECT_EQ(ui.progress_texts, (std::vector<std::string>{
                                   kCaption + ", Please wait.. 0",
                                   kCaption + ", Please wait.. 1",
                                   kCaption + ", Please wait.. 2",
                                   kCaption,
                               }));
  EXPECT_EQ(ui.progress_values, std::vector<int>{50});
  // 49 passes of 4 pumps, 3 of 6.
  EXPECT_EQ(ui.pump_count, 49 * 4 + 3 * 6);
  EXPECT_GT(ended, 0);
  EXPECT_EQ(registry.Count(), 0u);
}

// About five seconds: the division happens on the 50th poll.
TEST(RunAndWaitProgress, FileCountZeroRaisesToTheCallerAndStopsTheChild) {
  TempDir dir;
  FakeUi ui;
  ChildRegistry registry;
  std::int32_t start = 50, count = 0;
  try {
    RunAndWaitProgress(ui, &ui, RunsUntilFlag(dir / "never"), "", start, count,
                       &registry);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Division by zero");
  }
  // The text of poll 50 was set before the value failed; no caption restore.
  EXPECT_EQ(ui.progress_texts, std::vector<std::string>{"Please wait.. 0"});
  EXPECT_TRUE(ui.progress_values.empty());
  EXPECT_EQ(registry.Count(), 0u);
}

// --- Bar arithmetic -------------------------------------------------------------

TEST(BarArithmetic, WaitingTextFromPollFifty) {
  const struct {
    std::int32_t polls;
    std::string caption;
    std::optional<std::string> expected;
  } cases[] = {
      {1, kCaption, std::nullopt},
      {49, kCaption, std::nullopt},
      {49, "", std::nullopt},
      {50, "", "Please wait.. 0"},
      {51, "", "Please wait.. 1"},
      {50, "x", "x, Please wait.. 0"},
      {60, kCaption, kCaption + ", Please wait.. 10"},
      {1234, "", "Please wait.. 1184"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WaitingText(c.polls, c.caption), c.expected) << c.polls << " '" << c.caption << "'";
  }
}

TEST(BarArithmetic, CreepValueSteps) {
  const struct {
    std::int32_t polls, start, files;
    std::optional<std::int32_t> expected;
  } cases[] = {
      // File count 4, start 50: step 2.5 -> 2, limit 25 + 50 - 2 = 73.
      {49, 50, 4, std::nullopt},
      {50, 50, 4, 50},
      {51, 50, 4, std::nullopt},
      {199, 50, 4, std::nullopt},
      {200, 50, 4, 52},
      {350, 50, 4, 54},
      {50 + 150 * 11, 50, 4, 72},
      {50 + 150 * 12, 50, 4, 73},  // 74 is above the limit
      {50 + 150 * 40, 50, 4, 73},
      // File count 30: step 0.33 -> 0, the value stays.
      {50, 10, 30, 10},
      {50 + 150 * 20, 10, 30, 10},
      // File count 20: step 0.5 -> 0 (even), not 1.
      {200, 0, 20, 0},
      // File count 8, start 1: step 1.25 -> 1, limit 12.5 -> 12 (even).
      {50 + 150 * 11, 1, 8, 12},
      {50 + 150 * 30, 1, 8, 12},
      // File count 1: step 10, limit 90.
      {200, 0, 1, 10},
      {50 + 150 * 9, 0, 1, 90},
      {50 + 150 * 10, 0, 1, 90},
      // File count 3, start 100 (last file): step 3, limit 130.
      {200, 100, 3, 103},
      {50 + 150 * 11, 100, 3, 130},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreepValue(c.polls, c.start, c.files), c.expected)
        << "polls " << c.polls << " start " << c.start << " files " << c.files;
  }
}

TEST(BarArithmetic, ZeroFileCountFailsOnlyWhenAValueIsDue) {
  EXPECT_THROW(CreepValue(50, 50, 0), Error);
  EXPECT_THROW(CreepValue(200, 0, 0), Error);
  EXPECT_EQ(CreepValue(51, 50, 0), std::nullopt);
  EXPECT_EQ(CreepValue(49, 50, 0), std::nullopt);
  EXPECT_THROW(CreepValue(50, INT32_MAX, 1), Error);  // limit leaves 32 bits
}

TEST(FileProgressTextTest, MatchesTheRunsText) {
  EXPECT_EQ(FileProgressText(2, 5, 7),
            "Processing file 2 of 5.. please wait patiently.. Please do not click on anything..7");
}

// --- Registry -------------------------------------------------------------------

TEST(ChildRegistry, KillAllStopsTheWholeProcessGroup) {
  TempDir dir;
  ChildRegistry registry;
  const std::string pid_file = dir / "grandchild";
  // The child starts a grandchild in its group and waits for it.
  ChildProcess child({"/bin/sh", "-c", "sleep 300 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait",
                      "sh", pid_file},
                     "", &registry);
  EXPECT_TRUE(registry.Contains(child.pid()));
  EXPECT_EQ(registry.Count(), 1u);
  while (ReadFile(pid_file).empty()) ::usleep(1000);
  const pid_t grandchild = std::stoi(ReadFile(pid_file));

  EXPECT_EQ(registry.KillAll(), 1);
  // The grandchild dies from the group signal, before the child is reaped
  // (reaping would also clean up the group).
  for (int i = 0; i < 10000 && !Gone(grandchild); ++i) ::usleep(1000);
  EXPECT_TRUE(Gone(grandchild));

  const auto exit = child.WaitFor(std::chrono::seconds(60));
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->signal, SIGKILL);
  EXPECT_EQ(registry.Count(), 0u);
}

TEST(ChildRegistry, KillAllFromInsideTheWaitEndsTheRun) {
  TempDir dir;
  FakeUi ui;
  RunState state;
  ChildRegistry registry;
  ui.on_pump = [&] { registry.KillAll(); };
  EXPECT_EQ(RunAndWait(ui, state, RunsUntilFlag(dir / "never"), &registry),
            128 + SIGKILL);
  EXPECT_EQ(registry.Count(), 0u);
}

TEST(ChildRegistry, FullRegistryRefusesToStart) {
  ChildRegistry registry;
  for (std::size_t i = 0; i < ChildRegistry::kCapacity; ++i) ASSERT_TRUE(registry.Reserve());
  EXPECT_FALSE(registry.Reserve());
  EXPECT_EQ(registry.Count(), 0u);  // reserved slots hold no process yet
  FakeUi ui;
  RunState state;
  EXPECT_EQ(RunAndWait(ui, state, {"/bin/sh", "-c", "exit 0"}, &registry),
            EAGAIN + kStartFailureBase);
  EXPECT_EQ(ui.pump_count, 0);
  registry.Release(0);
  EXPECT_EQ(RunAndWait(ui, state, {"/bin/sh", "-c", "exit 4"}, &registry), 4);
  EXPECT_TRUE(registry.Reserve());  // the slot came back
}

TEST(ChildRegistry, ListedWhileRunningAndNotOnceReaped) {
  TempDir dir;
  ChildRegistry registry;
  FakeUi ui;
  RunState state;
  const std::string flag = dir / "flag";
  std::vector<std::size_t> listed;
  ui.on_pump = [&] {
    listed.push_back(registry.Count());
    if (ui.pump_count == 1) {
      WriteFile(flag, "");
      WaitForChildToEnd();
      listed.push_back(registry.Count());  // ended but not yet reaped
    }
  };
  EXPECT_EQ(RunAndWait(ui, state, RunsUntilFlag(flag), &registry), 0);
  EXPECT_EQ(listed, (std::vector<std::size_t>{1, 1, 0}));
  EXPECT_EQ(registry.KillAll(), 0);
}

}  // namespace
}  // namespace talvorin

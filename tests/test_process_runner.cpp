// The external process runners: start failures, how programs end, the pass
// structure of the waits and the caller's hook after each pass, and the
// registry that lets the program stop its children.
#include "process/process_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "process/child_process.h"
#include "process/child_registry.h"
#include "support/test_paths.h"
#include "util/error.h"

namespace talvorin {
namespace {

using testing::Gone;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A pass longer than any test: a runner given it returns only when a
// child's end wakes its wait.
constexpr std::chrono::milliseconds kHour = std::chrono::hours(1);
// A pass short enough for tests that count many of them.
constexpr std::chrono::milliseconds kShortPass{1};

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

// Ends the RunsUntilFlag child inside the hook's call number `pass`: the
// flag is made and the hook returns only once the child has ended, so the
// runner's next wait finds the end already there.
std::function<void(int)> EndChildAtPass(const std::string& flag, int pass) {
  return [flag, pass](int passes) {
    if (passes != pass) return;
    WriteFile(flag, "");
    WaitForChildToEnd();
  };
}

// Both runners as one: RunAllAndWait is given the one program alone.
struct Runner {
  const char* name;
  ProgramEnd (*run)(const std::vector<std::string>& argv, ChildRegistry* registry,
                    const EachPass& each_pass, std::chrono::milliseconds pass);
};
const Runner kRunners[] = {
    {"RunAndWait",
     [](const std::vector<std::string>& argv, ChildRegistry* registry, const EachPass& each_pass,
        std::chrono::milliseconds pass) { return RunAndWait(argv, registry, {}, each_pass, pass); }},
    {"RunAllAndWait",
     [](const std::vector<std::string>& argv, ChildRegistry* registry, const EachPass& each_pass,
        std::chrono::milliseconds pass) {
       const std::vector<ProgramEnd> ends = RunAllAndWait({argv}, registry, {}, each_pass, pass);
       EXPECT_EQ(ends.size(), 1u);
       return ends.empty() ? ProgramEnd{} : ends.front();
     }},
};

// Runs `argv` with `runner`, counting the passes; `at_pass` is called with
// the number of each pass as it ends.
struct Counted {
  ProgramEnd end;
  int passes = 0;
};
Counted RunCounted(const Runner& runner, const std::vector<std::string>& argv,
                   std::chrono::milliseconds pass = kRunnerPass,
                   const std::function<void(int)>& at_pass = {},
                   ChildRegistry* registry = nullptr) {
  Counted counted;
  counted.end = runner.run(argv, registry, [&] {
    ++counted.passes;
    if (at_pass) at_pass(counted.passes);
  }, pass);
  return counted;
}

// --- Start failures -------------------------------------------------------------

TEST(StartFailure, TheErrorNumberIsGivenAndNoPassIsMade) {
  TempDir dir;
  const std::string not_runnable = dir / "not-runnable";
  WriteFile(not_runnable, "#!/bin/sh\nexit 0\n");
  ::chmod(not_runnable.c_str(), 0644);
  const struct {
    const char* what;
    std::vector<std::string> argv;
    int start_errno;
  } cases[] = {
      {"missing program", {dir / "no-such-program", "-h"}, ENOENT},
      {"missing program on PATH", {"talvorin-no-such-program-xyz"}, ENOENT},
      {"not executable", {not_runnable}, EACCES},
      {"empty argument vector", {}, EINVAL},
  };
  for (const Runner& runner : kRunners) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << runner.name << ": " << c.what);
      const Counted counted = RunCounted(runner, c.argv);
      EXPECT_FALSE(counted.end.Started());
      EXPECT_EQ(counted.end.start_errno, c.start_errno);
      EXPECT_EQ(counted.end.Status(), 0);
      EXPECT_EQ(counted.passes, 0);
    }
  }
}

// --- How a program ended -----------------------------------------------------------

TEST(ProgramEndTest, ExitStatusIsPassedThroughAndSignalsGive128Plus) {
  const struct {
    const char* script;
    bool exited;
    int code;    // when exited
    int signal;  // when killed
    int status;
  } cases[] = {
      {"exit 0", true, 0, 0, 0},
      {"exit 3", true, 3, 0, 3},
      {"exit 255", true, 255, 0, 255},
      {"kill -KILL $$", false, -1, SIGKILL, 128 + SIGKILL},
      {"kill -TERM $$", false, -1, SIGTERM, 128 + SIGTERM},
  };
  for (const Runner& runner : kRunners) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << runner.name << ": " << c.script);
      const ProgramEnd end = runner.run({"/bin/sh", "-c", c.script}, nullptr, {}, kRunnerPass);
      EXPECT_TRUE(end.Started());
      EXPECT_EQ(end.exit.exited, c.exited);
      if (c.exited) {
        EXPECT_EQ(end.exit.code, c.code);
      }
      EXPECT_EQ(end.exit.signal, c.signal);
      EXPECT_EQ(end.Status(), c.status);
    }
  }
}

TEST(ProgramEndTest, AnEndNotObservedIsStatusZero) {
  ProgramEnd end;  // started, but its end was reaped elsewhere
  EXPECT_TRUE(end.Started());
  EXPECT_EQ(end.Status(), 0);
  end.start_errno = ENOENT;
  end.exit = ChildExit{true, 7, 0};  // never read for a program that did not start
  EXPECT_EQ(end.Status(), 0);
}

TEST(RunAndWait, ChildHasNoTerminalAndDevNullStreams) {
  // Reads stdin (must be empty) and reports where its streams point.
  const std::string script =
      "n=$(wc -c); printf '%s %s %s %s' \"$n\" \"$(readlink /proc/$$/fd/0)\" "
      "\"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > \"$1\"; echo noise; "
      "echo noise >&2";
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    TempDir dir;
    const std::string out = dir / "streams";
    ASSERT_EQ(runner.run({"/bin/sh", "-c", script, "sh", out}, nullptr, {}, kRunnerPass).Status(),
              0);
    EXPECT_EQ(ReadFile(out), "0 /dev/null /dev/null /dev/null");
  }
}

// --- Passes --------------------------------------------------------------------

// The end is seen as it happens: a pass does not sleep out its period. Given
// a pass of an hour, each runner returns only when the child's end wakes its
// wait, after exactly one pass, whether the child ended before the wait or
// during it.
TEST(RunAndWait, EveryRunnerReturnsAfterOnePassWhenTheChildHasEnded) {
  for (const Runner& runner : kRunners) {
    for (const char* script : {"exit 0", "sleep 0.3"}) {
      SCOPED_TRACE(::testing::Message() << runner.name << ": " << script);
      const Counted counted = RunCounted(runner, {"/bin/sh", "-c", script}, kHour);
      EXPECT_EQ(counted.end.Status(), 0);
      EXPECT_EQ(counted.passes, 1);
    }
  }
}

// The child ends during the hook of pass k; the next pass's wait sees it at
// once, calls the hook once more and the wait is over.
TEST(RunAndWait, EndIsNoticedOnThePassAfterItHappened) {
  for (const Runner& runner : kRunners) {
    for (const int k : {1, 3, 20}) {
      SCOPED_TRACE(::testing::Message() << runner.name << ": pass " << k);
      TempDir dir;
      const Counted counted =
          RunCounted(runner, RunsUntilFlag(dir / "flag"), kShortPass, EndChildAtPass(dir / "flag", k));
      EXPECT_EQ(counted.end.Status(), 0);
      EXPECT_EQ(counted.passes, k + 1);
    }
  }
}

TEST(RunAndWait, NoHookIsNeeded) {
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    EXPECT_EQ(runner.run({"/bin/sh", "-c", "exit 5"}, nullptr, {}, kShortPass).Status(), 5);
  }
}

TEST(RunAndWait, TheHooksErrorReachesTheCallerAndStopsTheChild) {
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    TempDir dir;
    ChildRegistry registry;
    const std::string pid_file = dir / "pid";
    pid_t child = 0;
    const std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; while :; do sleep 0.01; done", "sh",
        pid_file};
    const EachPass failing = [&] {
      EXPECT_EQ(registry.Count(), 1u);
      while (ReadFile(pid_file).empty()) ::usleep(1000);
      child = std::stoi(ReadFile(pid_file));
      EXPECT_TRUE(registry.Contains(child));
      throw Error("hook failed");
    };
    EXPECT_THROW(runner.run(argv, &registry, failing, kShortPass), Error);
    EXPECT_EQ(registry.Count(), 0u);
    ASSERT_GT(child, 0);
    // Killed and reaped: the pid is no longer ours to wait for.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// --- RunAllAndWait ---------------------------------------------------------------

// The programs run at the same time: each of the two waits for the other's
// mark (giving up with 9 after some five seconds). Ends come in the order
// given, and a program that cannot start does not keep the others from
// running.
TEST(RunAllAndWait, ProgramsRunAtOnceAndGiveTheirEndsInOrder) {
  TempDir dir;
  const std::string meet =
      "touch \"$1\"; n=0; while [ ! -e \"$2\" ]; do n=$((n+1)); [ $n -gt 500 ] && exit 9; "
      "sleep 0.01; done; exit $3";
  ChildRegistry registry;
  int passes = 0;
  const std::vector<ProgramEnd> ends =
      RunAllAndWait({{"/bin/sh", "-c", meet, "sh", dir / "a", dir / "b", "3"},
                     {dir / "no-such-program"},
                     {"/bin/sh", "-c", meet, "sh", dir / "b", dir / "a", "0"}},
                    &registry, {}, [&] { ++passes; });
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0].Status(), 3);
  EXPECT_FALSE(ends[1].Started());
  EXPECT_EQ(ends[1].start_errno, ENOENT);
  EXPECT_TRUE(ends[2].Started());
  EXPECT_EQ(ends[2].Status(), 0);
  EXPECT_GE(passes, 1);
  EXPECT_EQ(registry.Count(), 0u);
}

// Each program's end wakes the wait by itself: with a pass of an hour, the
// first end makes one pass, in whose hook the other program is ended, and
// its end makes the second and last.
TEST(RunAllAndWait, EachEndWakesTheWait) {
  TempDir dir;
  int passes = 0;
  const std::vector<ProgramEnd> ends = RunAllAndWait(
      {{"/bin/sh", "-c", "exit 4"}, RunsUntilFlag(dir / "flag")}, nullptr, {},
      [&, at_pass = EndChildAtPass(dir / "flag", 1)] { at_pass(++passes); }, kHour);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].Status(), 4);
  EXPECT_EQ(ends[1].Status(), 0);
  EXPECT_EQ(passes, 2);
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
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    TempDir dir;
    ChildRegistry registry;
    const ProgramEnd end = runner.run(RunsUntilFlag(dir / "never"), &registry,
                                      [&] { registry.KillAll(); }, kShortPass);
    EXPECT_EQ(end.exit.signal, SIGKILL);
    EXPECT_EQ(end.Status(), 128 + SIGKILL);
    EXPECT_EQ(registry.Count(), 0u);
  }
}

TEST(ChildRegistry, FullRegistryRefusesToStart) {
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    ChildRegistry registry;
    for (std::size_t i = 0; i < ChildRegistry::kCapacity; ++i) ASSERT_TRUE(registry.Reserve());
    EXPECT_FALSE(registry.Reserve());
    EXPECT_EQ(registry.Count(), 0u);  // reserved slots hold no process yet
    const Counted refused = RunCounted(runner, {"/bin/sh", "-c", "exit 0"}, kRunnerPass, {},
                                       &registry);
    EXPECT_EQ(refused.end.start_errno, EAGAIN);
    EXPECT_EQ(refused.passes, 0);
    registry.Release(0);
    EXPECT_EQ(runner.run({"/bin/sh", "-c", "exit 4"}, &registry, {}, kRunnerPass).Status(), 4);
    EXPECT_TRUE(registry.Reserve());  // the slot came back
  }
}

TEST(ChildRegistry, ListedWhileRunningAndNotOnceReaped) {
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    TempDir dir;
    ChildRegistry registry;
    const std::string flag = dir / "flag";
    std::vector<std::size_t> listed;
    const Counted counted =
        RunCounted(runner, RunsUntilFlag(flag), kShortPass,
                   [&](int passes) {
                     listed.push_back(registry.Count());
                     if (passes == 1) {
                       WriteFile(flag, "");
                       WaitForChildToEnd();
                       listed.push_back(registry.Count());  // ended but not yet reaped
                     }
                   },
                   &registry);
    EXPECT_EQ(counted.end.Status(), 0);
    EXPECT_EQ(listed, (std::vector<std::size_t>{1, 1, 0}));
    EXPECT_EQ(registry.KillAll(), 0);
  }
}

}  // namespace
}  // namespace talvorin

// Runs external programs and waits for them: each program's end is noticed
// as it happens, and a caller's hook runs after every pass of the wait (at
// least every 100 ms), so that it can measure how far the programs are.
// Nothing here shows anything.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "process/child_process.h"
#include "process/child_registry.h"

namespace talvorin {

// The longest one pass of the runners below waits for a child's end before
// the caller's hook runs.
inline constexpr std::chrono::milliseconds kRunnerPass{100};

// How a program run by the runners below ended.
struct ProgramEnd {
  ChildExit exit;
  // The system's error number when the program could not be started (then
  // `exit` tells nothing); 0 when it was.
  int start_errno = 0;

  bool Started() const { return start_errno == 0; }
  // The exit status; 128 + signal when a signal killed it; 0 when its end
  // could not be observed (reaped elsewhere) or it never started.
  int Status() const;
};

// Called after every pass of a wait.
using EachPass = std::function<void()>;

// Starts `argv` (argv[0] a path, or a name looked up on PATH; no shell) in
// its own process group and waits for it. Each pass waits up to `pass` for
// the child's end (the wait returns as soon as it ends), then calls
// `each_pass` (when given). The loop ends after the pass whose wait saw the
// end, so there is always at least one pass.
//
// An exception thrown by `each_pass` reaches the caller; the child's process
// group is killed on the way out. With a registry, the child is listed there
// while it runs. `streams` gives the child's standard input and output
// (default: /dev/null).
ProgramEnd RunAndWait(const std::vector<std::string>& argv, ChildRegistry* registry = nullptr,
                      ChildProcess::Output streams = {}, const EachPass& each_pass = {},
                      std::chrono::milliseconds pass = kRunnerPass);

// Like RunAndWait for several programs at once: all are started, then each
// pass waits until one of them ends or `pass` is over (an end wakes the wait
// at once), looks at every child still running and calls `each_pass`, until
// the pass in which the last of them was seen ended. One end per program,
// in the order given (a program that cannot be started has its error
// number, the others still run). `streams[k]`, when given, are program k's
// standard streams as for RunAndWait.
std::vector<ProgramEnd> RunAllAndWait(const std::vector<std::vector<std::string>>& argvs,
                                      ChildRegistry* registry = nullptr,
                                      const std::vector<ChildProcess::Output>& streams = {},
                                      const EachPass& each_pass = {},
                                      std::chrono::milliseconds pass = kRunnerPass);

}  // namespace talvorin

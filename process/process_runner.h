// Runs an external program and waits for it without freezing the window:
// window events are pumped every 100 ms while the child runs, its end is
// noticed as it happens, and the progress bar keeps moving. Both runners return the program's exit
// code.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ui_port.h"
#include "process/child_process.h"
#include "process/child_registry.h"
#include "core/run_state.h"

namespace talvorin {

// The longest one pass of the runners below waits for a child's end before
// it pumps events again.
inline constexpr std::chrono::milliseconds kRunnerPass{100};

// Added to the system's error number when a program cannot be started
// (0x80040000 as a signed 32-bit value): ENOENT (2) gives -2147221502.
inline constexpr std::int32_t kStartFailureBase = -2147221504;

// "Processing file <index> of <count>.. please wait patiently.. Please do
// not click on anything..<tick>"
std::string FileProgressText(std::int32_t file_index, int file_count, std::int32_t tick);

// The bar arithmetic of one RunAndWaitProgress poll; `polls` counts the
// polls including this one.
//
// From poll 50 on, the bar's text: caption + ", " (only when the caption is
// not empty) + "Please wait.. " + (polls - 50); nullopt before poll 50.
std::optional<std::string> WaitingText(std::int32_t polls, const std::string& caption);
// On polls 50, 200, 350, ... the bar's value: start_value + (polls - 50) /
// 150 * step, but never above limit, where step = round(100 / file_count /
// 10) and limit = round(100 / file_count + start_value - step), rounding
// halves to the even integer (file count 4, start 50: step 2, limit 73);
// nullopt on every other poll. Throws talvorin::Error("Division by zero")
// when a value is due and file_count is 0, and Error("Overflow") when a
// result leaves the 32-bit range.
std::optional<std::int32_t> CreepValue(std::int32_t polls, std::int32_t start_value,
                                       std::int32_t file_count);

// Starts `argv` (argv[0] a path, or a name looked up on PATH; no shell) in
// its own process group and waits for it. Each pass: wait up to 100 ms for
// the child's end (the wait returns as soon as it ends), pump events, raise
// state.progress_tick, set the progress text to
// FileProgressText(state.current_file_index, ui.Files().Count(), tick). The
// loop ends after the pass whose wait saw the end, so there is always at
// least one pass, and an end that happens while events are pumped is seen
// at the start of the next pass, with no sleep after it.
//
// Result: the child's exit status; 128 + signal when a signal killed it; 0
// when its end could not be observed (reaped elsewhere). When it cannot be
// started: its error number + kStartFailureBase, without any pass or text.
// An exception thrown inside the loop (e.g. by PumpEvents) reaches the
// caller; the child's process group is killed on the way out. With a
// registry, the child is listed there while it runs. `streams` gives the
// child's standard input and output (default: /dev/null). `pass` replaces
// the 100 ms of a pass (tests give a pass longer than any run).
std::int32_t RunAndWait(UserInterface& ui, RunState& state, const std::vector<std::string>& argv,
                        ChildRegistry* registry = nullptr, ChildProcess::Output streams = {},
                        std::chrono::milliseconds pass = kRunnerPass);

// Like RunAndWait for several programs at once: all are started, then each
// pass waits until one of them ends or 100 ms pass (an end wakes the wait at
// once), looks at every child still running, pumps events, raises
// state.progress_tick and sets the file progress text, until the pass in
// which the last of them was seen ended. Result: one exit code per
// program, in the order given, as RunAndWait gives it (a program that
// cannot be started gets its error number + kStartFailureBase, the others
// still run). An exception inside the loop reaches the caller, every child
// being killed on the way out. `streams[k]`, when given, are program k's
// standard streams as for RunAndWait; `pass` as for RunAndWait.
std::vector<std::int32_t> RunAllAndWait(UserInterface& ui, RunState& state,
                                        const std::vector<std::vector<std::string>>& argvs,
                                        ChildRegistry* registry = nullptr,
                                        const std::vector<ChildProcess::Output>& streams = {},
                                        std::chrono::milliseconds pass = kRunnerPass);

// Like RunAndWait, but animates `bar` (none when null) instead of the file
// progress text, and leaves the run state alone. Each pass: wait up to 100
// ms for the end, pump; with a bar: pump, count the poll, from poll
// 50 on (pump, set WaitingText, set CreepValue when due, pump), pump; then
// pump. At the end, with a bar, its text becomes `caption`, or "Progress Bar"
// when the caption is empty; its value is not restored. Errors of the bar
// arithmetic (file_count 0) reach the caller, the child being killed. The
// caption, start value and file count are read at each use. `pass` as for
// RunAndWait.
std::int32_t RunAndWaitProgress(EventPump& pump, UserInterface* bar,
                                const std::vector<std::string>& argv, const std::string& caption,
                                const std::int32_t& start_value, const std::int32_t& file_count,
                                ChildRegistry* registry = nullptr,
                                std::chrono::milliseconds pass = kRunnerPass);

}  // namespace talvorin

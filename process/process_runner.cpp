#include "process/process_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <poll.h>
#include <thread>

#include "process/child_process.h"
#include "util/error.h"

namespace talvorin {
namespace {

constexpr std::int32_t kWaitingTextFrom = 50;  // poll from which the text changes
constexpr std::int32_t kCreepEvery = 150;      // polls between value changes

// Nearest integer, halves to the even neighbour, whatever the FPU mode.
double RoundHalfEven(double x) {
  const double down = std::floor(x);
  const double rest = x - down;
  if (rest > 0.5) return down + 1;
  if (rest < 0.5) return down;
  return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

std::int32_t ToInt32(double x) {
  if (!(x >= std::numeric_limits<std::int32_t>::min() &&
        x <= std::numeric_limits<std::int32_t>::max())) {
    throw Error("Overflow");
  }
  return static_cast<std::int32_t>(x);
}

std::int32_t Increment(std::int32_t n) {
  if (n == std::numeric_limits<std::int32_t>::max()) throw Error("Overflow");
  return n + 1;
}

// Exit status; 128 + signal for a killed child; 0 when the end is unknown.
std::int32_t ExitCodeOf(const ChildExit& e) {
  if (e.exited) return e.code;
  if (e.signal != 0) return 128 + e.signal;
  return 0;
}

// Starts the child, or gives the start failure's result.
std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, ChildRegistry* registry,
                                    std::int32_t& failure, ChildProcess::Output streams = {}) {
  // Every window style runs the same way here: no terminal, streams on
  // /dev/null unless given.
  try {
    return std::make_unique<ChildProcess>(argv, std::string(), registry, streams);
  } catch (const StartError& e) {
    failure = e.errnum() + kStartFailureBase;
    return nullptr;
  }
}

}  // namespace

std::string FileProgressText(std::int32_t file_index, int file_count, std::int32_t tick) {
  return "Processing file " + std::to_string(file_index) + " of " + std::to_string(file_count) +
         ".. please wait patiently.. Please do not click on anything.." + std::to_string(tick);
}

std::optional<std::string> WaitingText(std::int32_t polls, const std::string& caption) {
  if (polls < kWaitingTextFrom) return std::nullopt;
  return caption + (caption.empty() ? "" : ", ") + "Please wait.. " +
         std::to_string(polls - kWaitingTextFrom);
}

std::optional<std::int32_t> CreepValue(std::int32_t polls, std::int32_t start_value,
                                       std::int32_t file_count) {
  if (polls < kWaitingTextFrom) return std::nullopt;
  const std::int32_t waited = polls - kWaitingTextFrom;
  if (waited % kCreepEvery != 0) return std::nullopt;
  if (file_count == 0) throw Error("Division by zero");
  const double share = 100.0 / file_count;
  const double step = ToInt32(RoundHalfEven(share / 10));
  const double limit = ToInt32(RoundHalfEven(share + start_value - step));
  const double v = static_cast<double>(waited / kCreepEvery) * step + start_value;
  return ToInt32(v >= limit ? limit : v);
}

std::int32_t RunAndWait(UserInterface& ui, RunState& state, const std::vector<std::string>& argv,
                        ChildRegistry* registry, ChildProcess::Output streams,
                        std::chrono::milliseconds pass) {
  std::int32_t failure = 0;
  const auto child = Start(argv, registry, failure, streams);
  if (!child) return failure;

  std::optional<ChildExit> exit;
  do {
    exit = child->WaitFor(pass);
    ui.PumpEvents();
    state.progress_tick = Increment(state.progress_tick);
    ui.SetProgressText(
        FileProgressText(state.current_file_index, ui.Files().Count(), state.progress_tick));
  } while (!exit);
  return ExitCodeOf(*exit);
}

std::vector<std::int32_t> RunAllAndWait(UserInterface& ui, RunState& state,
                                        const std::vector<std::vector<std::string>>& argvs,
                                        ChildRegistry* registry,
                                        const std::vector<ChildProcess::Output>& streams,
                                        std::chrono::milliseconds pass) {
  std::vector<std::int32_t> exit_codes(argvs.size(), 0);
  std::vector<std::unique_ptr<ChildProcess>> children(argvs.size());
  std::size_t running = 0;
  for (std::size_t k = 0; k < argvs.size(); ++k) {
    children[k] = Start(argvs[k], registry, exit_codes[k],
                        k < streams.size() ? streams[k] : ChildProcess::Output{});
    if (children[k]) ++running;
  }
  while (running > 0) {
    // Until one of them ends or a pass is over: an end is noticed at once.
    std::vector<pollfd> ends;
    for (const auto& child : children) {
      if (child && child->end_fd() >= 0) ends.push_back(pollfd{child->end_fd(), POLLIN, 0});
    }
    if (ends.size() == running) {
      (void)::poll(ends.data(), ends.size(), static_cast<int>(std::min<long long>(pass.count(), 1 << 30)));
    } else {
      std::this_thread::sleep_for(pass);
    }
    for (std::size_t k = 0; k < children.size(); ++k) {
      if (!children[k]) continue;
      if (const auto exit = children[k]->Poll()) {
        exit_codes[k] = ExitCodeOf(*exit);
        children[k].reset();
        --running;
      }
    }
    ui.PumpEvents();
    state.progress_tick = Increment(state.progress_tick);
    ui.SetProgressText(
        FileProgressText(state.current_file_index, ui.Files().Count(), state.progress_tick));
  }
  return exit_codes;
}

std::int32_t RunAndWaitProgress(EventPump& pump, UserInterface* bar,
                                const std::vector<std::string>& argv, const std::string& caption,
                                const std::int32_t& start_value, const std::int32_t& file_count,
                                ChildRegistry* registry, std::chrono::milliseconds pass) {
  std::int32_t failure = 0;
  const auto child = Start(argv, registry, failure);
  if (!child) return failure;

  std::optional<ChildExit> exit;
  std::int32_t polls = 0;
  do {
    exit = child->WaitFor(pass);
    pump.PumpEvents();
    if (bar != nullptr) {
      pump.PumpEvents();
      polls = Increment(polls);
      if (polls >= kWaitingTextFrom) {
        pump.PumpEvents();
        bar->SetProgressText(*WaitingText(polls, caption));
        if (const auto value = CreepValue(polls, start_value, file_count)) {
          bar->SetProgressValue(*value);
        }
        pump.PumpEvents();
      }
      pump.PumpEvents();
    }
    pump.PumpEvents();
  } while (!exit);
  if (bar != nullptr) bar->SetProgressText(caption.empty() ? "Progress Bar" : caption);
  return ExitCodeOf(*exit);
}

}  // namespace talvorin

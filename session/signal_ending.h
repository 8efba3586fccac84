// Ending the program on a termination signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) without leaving the work under way behind: its children, folders
// and unfinished output.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace talvorin {

class TerminationHandlers;

class SignalEnding {
 public:
  // While it lives, a termination signal writes `note` (may be null) to
  // standard error, calls the abandon action set last (none at first) and
  // ends the program with status 128 + the signal. Construct it before any
  // other thread starts: the signals stay blocked in every thread started
  // after it.
  explicit SignalEnding(const char* note);
  ~SignalEnding();
  SignalEnding(const SignalEnding&) = delete;
  SignalEnding& operator=(const SignalEnding&) = delete;

  // What a signal stops before the program ends; empty for nothing. Once
  // this returns, the action set before is no longer called.
  void SetAbandon(std::function<void()> abandon);

 private:
  static void Abandon(void* self) noexcept;
  std::mutex mutex_;
  std::function<void()> abandon_;
  std::unique_ptr<TerminationHandlers> handlers_;
};

}  // namespace talvorin

// Ending the program on a termination signal without leaving a run's
// children, folders or unfinished output behind.
#pragma once

#include <signal.h>

#include <thread>

namespace talvorin {

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT are taken by a thread
// of its own, which writes `note` (may be null) to standard error, sends
// standard output and error to /dev/null, calls `abandon(context)` and ends
// the program at once with status 128 + signal.
//
// The signals are blocked in the constructing thread and so in every thread
// started from it afterwards (the window toolkit's, the speech engine's):
// construct the object before those start. No other thread can then be
// interrupted half way through its work, e.g. between starting a child and
// listing it. `abandon` runs in the handling thread while the others go on;
// it may take locks that are never held for long (Session::AbandonRun).
// One object at a time; the destructor stops the thread and restores the
// constructing thread's signal mask.
class TerminationHandlers {
 public:
  using Abandon = void (*)(void* context) noexcept;
  TerminationHandlers(Abandon abandon, void* context, const char* note = nullptr);
  ~TerminationHandlers();
  TerminationHandlers(const TerminationHandlers&) = delete;
  TerminationHandlers& operator=(const TerminationHandlers&) = delete;

  // The signals handled here.
  static sigset_t Signals();

 private:
  sigset_t previous_mask_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace talvorin

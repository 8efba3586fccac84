// Ending the program on a termination signal without leaving a run's
// children or unfinished output behind.
#pragma once

namespace talvorin {

// While it lives, SIGINT, SIGTERM and SIGHUP call `abandon(context)`, write
// `note` (may be null) to standard error, and end the program at once with
// status 128 + signal. `abandon` must be async-signal-safe (for example
// ConversionRun::Abandon). One object at a time; the destructor restores the
// handlers that were there before.
class TerminationHandlers {
 public:
  using Abandon = void (*)(void* context) noexcept;
  TerminationHandlers(Abandon abandon, void* context, const char* note = nullptr);
  ~TerminationHandlers();
  TerminationHandlers(const TerminationHandlers&) = delete;
  TerminationHandlers& operator=(const TerminationHandlers&) = delete;
};

}  // namespace talvorin

/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP while a TerminationHandlers object lives. A
 * handler can only reach globals, so the callback, its context and the note sit in atomics. The
 * constructor fills them before installing the handler, and the destructor restores the saved
 * handlers before clearing them. The handler abandons the run, writes the note and ends the
 * process at once.
 */
#include "pipeline/termination.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace talvorin {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler needs; a signal handler can reach nothing else.
std::atomic<TerminationHandlers::Abandon> g_abandon{nullptr};
std::atomic<void*> g_context{nullptr};
std::atomic<const char*> g_note{nullptr};
// Indexed the same way as kSignals.
struct sigaction g_previous[3];

void OnTerminationSignal(int sig) {
  if (const auto abandon = g_abandon.load()) abandon(g_context.load());
  if (const char* note = g_note.load()) {
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, note, std::strlen(note));
  }
  ::_exit(128 + sig);
}

}  // namespace

TerminationHandlers::TerminationHandlers(Abandon abandon, void* context, const char* note) {
  g_context.store(context);
  g_note.store(note);
  // The context and note are stored before abandon, and the handler is installed last, so a signal
  // never finds a callback without its context.
  g_abandon.store(abandon);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (int k = 0; k < 3; ++k) ::sigaction(kSignals[k], &action, &g_previous[k]);
}

TerminationHandlers::~TerminationHandlers() {
  for (int k = 0; k < 3; ++k) ::sigaction(kSignals[k], &g_previous[k], nullptr);
  g_abandon.store(nullptr);
  g_context.store(nullptr);
  g_note.store(nullptr);
}

}  // namespace talvorin

/*
 * Takes the termination signals away from ordinary delivery by blocking them, and reads them from
 * a signalfd in a thread of its own. That thread polls the signalfd and an eventfd. A signal leads
 * to the note, silenced output, abandon and _exit. A write to the eventfd from the destructor
 * makes the thread return instead. If setup fails, the old mask is put back before the throw.
 */
#include "process/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/error.h"

namespace talvorin {

sigset_t TerminationHandlers::Signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

TerminationHandlers::TerminationHandlers(Abandon abandon, void* context, const char* note) {
  const sigset_t signals = Signals();
  // signalfd only receives signals that are blocked, and previous_mask_ keeps what the destructor
  // and the failure path restore.
  if (const int rc = pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_); rc != 0) {
    ThrowSystemError("Cannot hold back the termination signals of", "this program", rc);
  }
  signal_fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || stop_fd_ < 0) {
    const int e = errno;
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    ThrowSystemError("Cannot watch for the termination signals of", "this program", e);
  }
  thread_ = std::thread([abandon, context, note, signal_fd = signal_fd_, stop_fd = stop_fd_] {
    for (;;) {
      pollfd watched[2] = {{signal_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      // A failed poll, such as one broken off with EINTR, just waits again.
      if (::poll(watched, 2, -1) < 0) continue;
      // The stop request wins when both descriptors are ready at once.
      if (watched[1].revents != 0) return;
      signalfd_siginfo info{};
      // A short read gives no signal number, so the thread waits again.
      if (::read(signal_fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      if (note != nullptr) {
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, note, std::strlen(note));
      }
      // What the other threads make of their work breaking off under them
      // is no result: it goes nowhere.
      if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
      }
      // _exit skips exit handlers and static destructors; SIGTERM (15) gives status 143.
      if (abandon != nullptr) abandon(context);
      ::_exit(128 + static_cast<int>(info.ssi_signo));
    }
  });
}

TerminationHandlers::~TerminationHandlers() {
  const std::uint64_t one = 1;
  // The write must come before join, or the thread would go on polling and join would never
  // return.
  [[maybe_unused]] const ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(signal_fd_);
  ::close(stop_fd_);
  // A signal that came after the thread stopped now takes its default effect.
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace talvorin

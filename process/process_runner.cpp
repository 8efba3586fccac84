/*
 * Starts children through ChildProcess and waits for them in passes, calling the caller's hook
 * after each pass. Start turns a StartError into the errno kept in ProgramEnd, so a program that
 * cannot start yields an end instead of an exception. Each child lives in a unique_ptr, so an
 * exception from the hook destroys it and thereby kills its group.
 */
#include "process/process_runner.h"

#include <poll.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "process/child_process.h"

namespace talvorin {
namespace {

// Starts the child, or records why it could not be started in `end`.
std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, ChildRegistry* registry,
                                    ProgramEnd& end, ChildProcess::Output streams = {}) {
  // No terminal; streams on /dev/null unless given.
  try {
    return std::make_unique<ChildProcess>(argv, std::string(), registry, streams);
  } catch (const StartError& e) {
    // Only StartError is caught; any other exception from the constructor reaches the caller.
    end.start_errno = e.errnum();
    return nullptr;
  }
}

}  // namespace

int ProgramEnd::Status() const {
  if (!Started()) return 0;
  if (exit.exited) return exit.code;
  // Follows the shell's convention: a child killed by signal 9 gives 137.
  if (exit.signal != 0) return 128 + exit.signal;
  return 0;
}

ProgramEnd RunAndWait(const std::vector<std::string>& argv, ChildRegistry* registry,
                      ChildProcess::Output streams, const EachPass& each_pass,
                      std::chrono::milliseconds pass) {
  ProgramEnd end;
  const auto child = Start(argv, registry, end, streams);
  if (!child) return end;

  std::optional<ChildExit> exit;
  do {
    exit = child->WaitFor(pass);
    // The hook runs even after the pass that saw the end, which is why there is always at least
    // one pass.
    if (each_pass) each_pass();
  } while (!exit);
  end.exit = *exit;
  return end;
}

std::vector<ProgramEnd> RunAllAndWait(const std::vector<std::vector<std::string>>& argvs,
                                      ChildRegistry* registry,
                                      const std::vector<ChildProcess::Output>& streams,
                                      const EachPass& each_pass, std::chrono::milliseconds pass) {
  // Sized like argvs so ends[k] and children[k] belong to argvs[k]; a child that failed to start
  // stays null.
  std::vector<ProgramEnd> ends(argvs.size());
  std::vector<std::unique_ptr<ChildProcess>> children(argvs.size());
  std::size_t running = 0;
  for (std::size_t k = 0; k < argvs.size(); ++k) {
    children[k] = Start(argvs[k], registry, ends[k],
                        k < streams.size() ? streams[k] : ChildProcess::Output{});
    if (children[k]) ++running;
  }
  while (running > 0) {
    // Until one of them ends or a pass is over: an end is noticed at once.
    std::vector<pollfd> watched;
    for (const auto& child : children) {
      if (child && child->end_fd() >= 0) watched.push_back(pollfd{child->end_fd(), POLLIN, 0});
    }
    // poll only when every running child has a pidfd; otherwise one without could end unnoticed,
    // so the whole pass is slept.
    if (watched.size() == running) {
      (void)::poll(watched.data(), watched.size(),
                   static_cast<int>(std::min<long long>(pass.count(), 1 << 30)));
    } else {
      std::this_thread::sleep_for(pass);
    }
    for (std::size_t k = 0; k < children.size(); ++k) {
      if (!children[k]) continue;
      if (const auto exit = children[k]->Poll()) {
        ends[k].exit = *exit;
        // Resetting destroys the reaped child's object, so it is not polled again.
        children[k].reset();
        --running;
      }
    }
    if (each_pass) each_pass();
  }
  return ends;
}

}  // namespace talvorin

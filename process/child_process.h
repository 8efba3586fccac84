// A child program started from an argument vector (never through a shell),
// in its own process group, with standard input and output on /dev/null.
// The object owns the child: destroying it while the child runs kills the
// child's whole process group and reaps it.
//
// A child never outlives this program: it is killed (SIGKILL) when the
// thread that started it ends, however that happens (SIGKILL of the program
// too, or the system killing it short of memory). So the thread that starts
// a child is the one that waits for it and lets it go, as every owner here
// does with its object on its own stack.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "util/error.h"

namespace talvorin {

class ChildRegistry;

// The failure to start a child, with the system's error number (ENOENT for a
// missing program, EACCES for one that may not be run, EINVAL for an empty
// argument vector, EAGAIN when the registry is full, ECANCELED when it is
// closed because the program is ending, ...).
class StartError : public Error {
 public:
  StartError(const std::string& message, int errnum) : Error(message), errnum_(errnum) {}
  int errnum() const { return errnum_; }

 private:
  int errnum_;
};

struct ChildExit {
  bool exited = false;  // ended by exit(); otherwise by a signal (or unknown)
  int code = -1;        // the exit code when `exited`
  int signal = 0;       // the signal when killed by one

  // "exit code 3", "killed by signal 9 (Killed)", ...
  std::string Describe() const;
};

class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name looked up on PATH) with `argv`, in
  // `working_dir` when not empty. Throws StartError (a talvorin::Error) when
  // it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& working_dir = {});
  // The same, and the child's process group is listed in `registry` (when
  // not null) from its start until it has ended, so that
  // ChildRegistry::KillAll() can stop it. Signals are held back between the
  // start and the listing, so a handler never misses the child. The child
  // keeps open the descriptor the registry names for its children (the
  // run's lock: see ChildRegistry::KeepOpenInChildren).
  ChildProcess(const std::vector<std::string>& argv, const std::string& working_dir,
               ChildRegistry* registry);
  // The same with standard output and error going to descriptors of the
  // caller's, and standard input coming from one (-1: /dev/null as above);
  // they stay the caller's to close. With a `working_dir_fd` (one that is not
  // negative: AT_FDCWD is none), the child starts in the folder of that
  // descriptor (whatever its path names by then) instead of `working_dir`.
  //
  // `environment` holds "NAME=value" entries that the child's environment
  // has instead of this program's. With `guard`, the program is started by
  // a process of this one that leads the group and ends as the program does;
  // if this program ends first, the guard kills the whole group: for a
  // program whose own children do not die with it (LibreOffice's launcher
  // and the office program it forks).
  struct Output {
    int stdout_fd = -1;
    int stderr_fd = -1;
    int stdin_fd = -1;
    int working_dir_fd = -1;
    std::vector<std::string> environment = {};
    bool guard = false;
  };
  ChildProcess(const std::vector<std::string>& argv, const std::string& working_dir,
               ChildRegistry* registry, Output output);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return !exit_.has_value(); }
  // A descriptor that becomes readable (poll) when the child ends, for
  // waiting on several children at once; -1 where the kernel has none.
  int end_fd() const { return pidfd_; }

  // Waits until the child ends or `timeout` passes; the exit when it ended,
  // nullopt when it is still running. The end is noticed as it happens (the
  // kernel wakes the wait), not at the next look of a polling loop. The
  // calling thread does nothing else meanwhile: work that waits runs off the
  // window's thread. When the child ends, whatever it left running in its
  // process group is killed.
  std::optional<ChildExit> WaitFor(std::chrono::milliseconds timeout);
  // Looks once without waiting: the exit when the child has ended (reaped
  // now or earlier), nullopt while it runs. When the child has been reaped by
  // somebody else, the exit is unknown (exited false, signal 0).
  std::optional<ChildExit> Poll();
  // Kills the child's process group (SIGKILL) and reaps the child.
  ChildExit Kill();

 private:
  // Reaps the child if it has ended; with `block`, waits for that.
  bool Reap(bool block);

  // Takes the child off the registry (before it is reaped).
  void Unregister();
  // Sleeps until the child may have ended, at most `limit`.
  void AwaitEnd(std::chrono::steady_clock::duration limit, std::chrono::milliseconds& pause);

  pid_t pid_ = -1;
  // Readable once the child has ended; -1 where the kernel has no pidfd, in
  // which case the wait polls.
  int pidfd_ = -1;
  std::optional<ChildExit> exit_;
  ChildRegistry* registry_ = nullptr;
  std::size_t registry_slot_ = 0;
};

// The full path of an executable `program` found on PATH (empty entries,
// which would mean the current folder, are skipped), or empty text.
std::string FindOnPath(const std::string& program);

}  // namespace talvorin

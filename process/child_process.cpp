#include "process/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "process/child_registry.h"
#include "util/error.h"

extern char** environ;

namespace talvorin {
namespace {

ChildExit FromWaitStatus(int status) {
  ChildExit e;
  if (WIFEXITED(status)) {
    e.exited = true;
    e.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
  }
  return e;
}

[[noreturn]] void ThrowStartError(const std::string& program, int errnum) {
  throw StartError(DescribeFailure("Cannot start", program, std::strerror(errnum)), errnum);
}

// Holds back every signal for its lifetime (restoring the old mask after).
class SignalHold {
 public:
  explicit SignalHold(bool active) : active_(active) {
    if (!active_) return;
    sigset_t all;
    sigfillset(&all);
    active_ = pthread_sigmask(SIG_BLOCK, &all, &old_) == 0;
  }
  ~SignalHold() {
    if (active_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  bool active_;
  sigset_t old_;
};


// The places `program` is looked for: itself when it holds a slash, else in
// each folder of PATH (an empty entry, which would mean the current folder,
// wherever that is, is skipped).
std::vector<std::string> PathCandidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> candidates;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) candidates.push_back(path.substr(start, end - start) + "/" + program);
    start = end + 1;
  }
  return candidates;
}

// Everything a child needs between fork and exec, prepared beforehand: the
// child of a program with many threads may only make system calls until it
// has executed its program (no allocation, no lock).
class StartPlan {
 public:
  StartPlan(const std::vector<std::string>& argv, const std::string& working_dir,
            const ChildProcess::Output& output, int kept_fd)
      : program_(argv[0]),
        working_dir_(working_dir),
        output_(output),
        kept_fd_(kept_fd),
        parent_(::getpid()),
        candidates_(PathCandidates(argv[0])) {
    for (const std::string& a : argv) args_.push_back(const_cast<char*>(a.c_str()));
    args_.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const bool replaced = std::any_of(
          output_.environment.begin(), output_.environment.end(), [&](const std::string& given) {
            const std::size_t eq = given.find('=');
            return entry.substr(0, eq + 1) == std::string_view(given).substr(0, eq + 1);
          });
      if (!replaced) env_.push_back(*e);
    }
    for (const std::string& given : output_.environment) {
      env_.push_back(const_cast<char*>(given.c_str()));
    }
    env_.push_back(nullptr);
  }

  // Starts the child (in signals held back by the caller) and waits until
  // it has executed its program; its pid. Throws StartError.
  pid_t Start() const {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) ThrowStartError(program_, errno);
    const pid_t pid = ::_Fork();
    if (pid == 0) {
      ::close(report[0]);
      if (output_.guard) Guard(report[1]);
      Exec(report[1], parent_);
    }
    const int fork_error = errno;
    ::close(report[1]);
    if (pid < 0) {
      ::close(report[0]);
      ThrowStartError(program_, fork_error);
    }
    // The pipe closes when the program is executed, or brings the reason it
    // was not.
    int child_error = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ThrowStartError(program_, child_error);
    }
    return pid;
  }

 private:
  [[noreturn]] static void Fail(int report, int err) {
    [[maybe_unused]] const ssize_t ignored = ::write(report, &err, sizeof err);
    ::_exit(127);
  }

  // In the child: dies with the thread of `parent` that started it, leads a
  // process group of its own (unless it is the guard's), and executes the
  // program with its streams and folder.
  [[noreturn]] void Exec(int report, pid_t parent) const {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Fail(report, errno);
    // Its parent may have gone before the line above took effect.
    if (::getppid() != parent) ::_exit(127);
    if (!output_.guard && ::setpgid(0, 0) != 0) Fail(report, errno);
    // The folder first: its descriptor may be one of 0-2, which the
    // streams below replace.
    if (output_.working_dir_fd >= 0) {
      if (::fchdir(output_.working_dir_fd) != 0) Fail(report, errno);
    } else if (!working_dir_.empty() && ::chdir(working_dir_.c_str()) != 0) {
      Fail(report, errno);
    }
    for (int fd = 0; fd <= 2; ++fd) {
      const int given = fd == 1 ? output_.stdout_fd : fd == 2 ? output_.stderr_fd : output_.stdin_fd;
      if (given == fd) {
        if (::fcntl(fd, F_SETFD, 0) != 0) Fail(report, errno);
        continue;
      }
      const int source =
          given >= 0 ? given : ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (source < 0 || ::dup2(source, fd) < 0) Fail(report, errno);
      if (given < 0) ::close(source);
    }
    // The descriptor the child keeps open (the run's lock).
    if (kept_fd_ > 2 && ::fcntl(kept_fd_, F_SETFD, 0) != 0) Fail(report, errno);
    // Default signal handling, nothing blocked.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = ENOENT;
    bool denied = false;
    for (const std::string& candidate : candidates_) {
      ::execve(candidate.c_str(), args_.data(), env_.data());
      err = errno;
      if (err == EACCES) denied = true;
      if (err != ENOENT && err != ENOTDIR && err != EACCES) break;
    }
    Fail(report, denied && (err == ENOENT || err == ENOTDIR) ? EACCES : err);
  }

  // In the child, for a program that starts programs of its own which do
  // not die with it (LibreOffice's launcher forks the office program): a
  // process of this program leads the process group, starts the program in
  // it, and ends as the program does (by the same exit code or signal). When
  // this program ends before, however it ends, it kills the whole group.
  [[noreturn]] void Guard(int report) const {
    if (::setpgid(0, 0) != 0) Fail(report, errno);
    // Orphans of the group come here rather than to init, and are reaped.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t guard = ::getpid();
    const pid_t program = ::_Fork();
    if (program == 0) Exec(report, guard);
    if (program < 0) Fail(report, errno);
    // Nothing of this program's stays open here: its pipes and files are
    // not held by a process that never uses them.
    if (::close_range(0, ~0U, 0) != 0) {
      for (int fd = 0; fd < 1024; ++fd) ::close(fd);
    }
    const int parent = static_cast<int>(::syscall(SYS_pidfd_open, parent_, 0));
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
    for (;;) {
      if (::getppid() != parent_) {
        ::kill(0, SIGKILL);
        ::_exit(127);
      }
      int status = 0;
      const pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended == program) {
        // The same end (what is left of the group goes with the caller's
        // reaping).
        if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
        const int sig = WTERMSIG(status);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), sig);
        ::_exit(128 + sig);
      }
      if (ended > 0) continue;  // an orphan of the group, reaped
      pollfd watched[2] = {{parent, POLLIN, 0}, {child, POLLIN, 0}};
      // Without pidfds (an old kernel) the looks are a tenth of a second apart.
      (void)::poll(watched, 2, parent >= 0 && child >= 0 ? 1000 : 100);
    }
  }

  std::string program_;
  std::string working_dir_;
  ChildProcess::Output output_;
  int kept_fd_;
  pid_t parent_;
  std::vector<std::string> candidates_;
  std::vector<char*> args_;
  std::vector<char*> env_;
};

}  // namespace

std::string ChildExit::Describe() const {
  if (exited) return "exit code " + std::to_string(code);
  if (signal != 0) {
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  }
  return "ended in an unknown way";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& working_dir)
    : ChildProcess(argv, working_dir, nullptr) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& working_dir,
                           ChildRegistry* registry)
    : ChildProcess(argv, working_dir, registry, Output{}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& working_dir,
                           ChildRegistry* registry, Output output) {
  if (argv.empty() || argv[0].empty()) throw StartError("no program to start", EINVAL);
  const std::string& program = argv[0];
  // A slot is claimed before the start, so a started child is always listed.
  struct SlotClaim {
    ChildRegistry* registry = nullptr;
    std::size_t slot = 0;
    ~SlotClaim() {
      if (registry != nullptr) registry->Release(slot);
    }
  } claim;
  if (registry != nullptr) {
    const auto slot = registry->Reserve();
    if (!slot) {
      throw StartError(DescribeFailure("Cannot start", program,
                                       registry->Closed() ? "the program is ending"
                                                          : "too many programs running"),
                       registry->Closed() ? ECANCELED : EAGAIN);
    }
    claim.registry = registry;
    claim.slot = *slot;
  }
  const StartPlan plan(argv, working_dir, output,
                       registry != nullptr ? registry->KeptOpenInChildren() : -1);
  SignalHold hold(true);
  const pid_t pid = plan.Start();
  pid_ = pid;
  // The child is not reaped yet, so its pid cannot name another process.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (registry != nullptr) {
    registry->Assign(claim.slot, pid_);
    registry_ = registry;
    registry_slot_ = claim.slot;
    claim.registry = nullptr;  // the slot now belongs to this object
  }
}

ChildProcess::~ChildProcess() {
  if (running()) Kill();
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ChildProcess::Reap(bool block) {
  if (!running()) return true;
  // Look without reaping first: while the child is an unreaped zombie its
  // process group id cannot be reused, so the group can be killed safely.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // ECHILD: somebody else reaped it (e.g. SIGCHLD ignored); it is gone.
    Unregister();
    exit_ = ChildExit{};
    return true;
  }
  if (info.si_pid == 0) return false;  // still running
  Unregister();                        // before the pid can be recycled
  ::kill(-pid_, SIGKILL);              // leftovers in its group
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  exit_ = r == pid_ ? FromWaitStatus(status) : ChildExit{};
  return true;
}

void ChildProcess::AwaitEnd(std::chrono::steady_clock::duration limit,
                            std::chrono::milliseconds& pause) {
  if (pidfd_ >= 0) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    pollfd p{pidfd_, POLLIN, 0};
    // An interruption only ends this look early; the caller looks again.
    (void)::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    return;
  }
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, limit));
  pause = std::min(pause * 2, std::chrono::milliseconds(50));
}

std::optional<ChildExit> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (!Reap(false)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    AwaitEnd(deadline - now, pause);
  }
  return exit_;
}

std::optional<ChildExit> ChildProcess::Poll() {
  if (!Reap(false)) return std::nullopt;
  return exit_;
}

void ChildProcess::Unregister() {
  if (registry_ != nullptr) {
    registry_->Release(registry_slot_);
    registry_ = nullptr;
  }
}

ChildExit ChildProcess::Kill() {
  if (running()) {
    ::kill(-pid_, SIGKILL);
    Reap(true);
  }
  return *exit_;
}

std::string FindOnPath(const std::string& program) {
  if (program.empty()) return {};
  auto runnable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  for (const std::string& candidate : PathCandidates(program)) {
    if (runnable(candidate)) return candidate;
  }
  return {};
}

}  // namespace talvorin

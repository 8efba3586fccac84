#include "process/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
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

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    if (const int rc = posix_spawnattr_init(&attr_); rc != 0) {
      throw StartError("cannot prepare to start a program", rc);
    }
    if (const int rc = posix_spawn_file_actions_init(&actions_); rc != 0) {
      posix_spawnattr_destroy(&attr_);
      throw StartError("cannot prepare to start a program", rc);
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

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
  SpawnSetup setup;
  int rc = 0;
  // The folder first: its descriptor may be one of 0-2, which the streams
  // below replace.
  if (output.working_dir_fd >= 0) {
    rc = posix_spawn_file_actions_addfchdir_np(setup.actions(), output.working_dir_fd);
  } else if (!working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(setup.actions(), working_dir.c_str());
  }
  for (int fd = 0; fd <= 2 && rc == 0; ++fd) {
    const int given = fd == 1 ? output.stdout_fd : fd == 2 ? output.stderr_fd : output.stdin_fd;
    rc = given >= 0 ? posix_spawn_file_actions_adddup2(setup.actions(), given, fd)
                    : posix_spawn_file_actions_addopen(setup.actions(), fd, "/dev/null",
                                                       fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Its own process group, default signal handling, nothing blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (rc == 0) rc = posix_spawnattr_setpgroup(setup.attr(), 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(setup.attr(), &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(setup.attr(), &all);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        setup.attr(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc != 0) ThrowStartError(program, rc);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const bool has_slash = program.find('/') != std::string::npos;
  pid_t pid = -1;
  SignalHold hold(registry != nullptr);
  rc = has_slash ? posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), args.data(),
                               environ)
                 : posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), args.data(),
                                environ);
  if (rc != 0) ThrowStartError(program, rc);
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

std::optional<ChildExit> ChildProcess::WaitFor(std::chrono::milliseconds timeout,
                                               EventPump* pump) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (!Reap(false)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::chrono::steady_clock::duration slice = deadline - now;
    if (pump != nullptr) slice = std::min<std::chrono::steady_clock::duration>(slice, kPumpPeriod);
    AwaitEnd(slice, pause);
    if (pump != nullptr) pump->PumpEvents();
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
  if (program.find('/') != std::string::npos) return runnable(program) ? program : std::string();
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the current folder, wherever that is.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (runnable(candidate)) return candidate;
  }
  return {};
}

}  // namespace talvorin

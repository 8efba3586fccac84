// Keeps track of the external programs that are running, and of the private
// folders they work in, so that all of them can be stopped and removed when
// the program ends in the middle of its work.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace talvorin {

// A fixed table of process groups. Each registered child leads its own
// process group (its pid is the group id), so killing the group also stops
// whatever the child started.
//
// The owner of the conversions creates one registry and hands it to the
// runners; the registry must outlive every child registered in it. A signal
// handler (SIGTERM, SIGINT) or the window-close path calls KillAll(), which
// is async-signal-safe: it only reads lock-free atomics and calls kill(2).
// The handler reaches the registry through a pointer its installer keeps,
// e.g. a `static std::atomic<ChildRegistry*>` set before the handler is
// installed.
class ChildRegistry {
 public:
  static constexpr std::size_t kCapacity = 32;

  ChildRegistry() = default;
  // Kills whatever is still registered.
  ~ChildRegistry();
  ChildRegistry(const ChildRegistry&) = delete;
  ChildRegistry& operator=(const ChildRegistry&) = delete;

  // Claims a free slot before a child is started; nullopt when all are
  // taken or the registry is closed.
  std::optional<std::size_t> Reserve() noexcept;
  // Records the started child's process group in a reserved slot.
  void Assign(std::size_t slot, pid_t process_group) noexcept;
  // Frees the slot. Must happen before the child is reaped, so that a
  // recycled pid can never be signalled.
  void Release(std::size_t slot) noexcept;

  // Number of slots holding a process group.
  std::size_t Count() const noexcept;
  bool Contains(pid_t process_group) const noexcept;

  // Sends `sig` to every registered process group; returns how many were
  // signalled. Async-signal-safe; keeps errno unchanged.
  int KillAll(int sig = SIGKILL) noexcept;

  // For a program that is ending: no child may start any more (Reserve()
  // fails), a start under way in another thread is given up to a second to
  // list its child, then every listed group is sent `sig`. Returns how many
  // were. Async-signal-safe.
  int Shutdown(int sig = SIGKILL) noexcept;
  bool Closed() const noexcept { return closed_.load(); }

  // Every child started with this registry from now on keeps `fd` open (not
  // closed as it executes its program), until StopKeepingOpen(fd): the
  // run's lock, so that it is held until the last of the run's children has
  // ended, even should they outlive the run. -1: none.
  void KeepOpenInChildren(int fd) noexcept { kept_fd_.store(fd); }
  void StopKeepingOpen(int fd) noexcept {
    int expected = fd;
    kept_fd_.compare_exchange_strong(expected, -1);
  }
  int KeptOpenInChildren() const noexcept { return kept_fd_.load(); }

  // The private folder `path` of a running child, to be removed by
  // RemoveFolders() should the program end before its owner removes it.
  // Returns the ticket for ForgetFolder().
  std::size_t ListFolder(const std::string& path);
  void ForgetFolder(std::size_t ticket) noexcept;
  // Removes every listed folder with all it holds. Takes a lock and
  // allocates: called by the termination thread and the window's close,
  // never from a signal handler.
  void RemoveFolders() noexcept;

 private:
  static constexpr pid_t kFree = 0;
  static constexpr pid_t kReserved = -1;
  static_assert(std::atomic<pid_t>::is_always_lock_free,
                "KillAll must not take locks inside a signal handler");

  std::array<std::atomic<pid_t>, kCapacity> slots_{};
  std::atomic<bool> closed_{false};
  std::atomic<int> kept_fd_{-1};

  std::mutex folders_mutex_;
  std::size_t next_ticket_ = 0;
  std::map<std::size_t, std::string> folders_;
};

}  // namespace talvorin

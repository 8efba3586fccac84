/*
 * Each of the 32 atomic slots is free (0), reserved (-1) while a start is under way, or holds a
 * child's process group; Reserve, Assign and Release move a slot through those states in that
 * order. KillAll and Shutdown only read slots and call kill, while the folder list is guarded by
 * its own mutex.
 */
#include "process/child_registry.h"

#include <cerrno>
#include <filesystem>
#include <signal.h>
#include <time.h>

namespace talvorin {

ChildRegistry::~ChildRegistry() { KillAll(); }

std::optional<std::size_t> ChildRegistry::Reserve() noexcept {
  if (closed_.load()) return std::nullopt;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    pid_t expected = kFree;
    // The compare-exchange takes a slot only while it is still free, so two threads reserving at
    // once never get the same index.
    if (slots_[i].compare_exchange_strong(expected, kReserved)) return i;
  }
  return std::nullopt;
}

void ChildRegistry::Assign(std::size_t slot, pid_t process_group) noexcept {
  // A slot out of range or a group id of 0 or less is ignored, so the slot stays reserved until
  // Release.
  if (slot < slots_.size() && process_group > 0) slots_[slot].store(process_group);
}

void ChildRegistry::Release(std::size_t slot) noexcept {
  if (slot < slots_.size()) slots_[slot].store(kFree);
}

std::size_t ChildRegistry::Count() const noexcept {
  std::size_t n = 0;
  for (const auto& s : slots_) {
    if (s.load() > 0) ++n;
  }
  return n;
}

bool ChildRegistry::Contains(pid_t process_group) const noexcept {
  if (process_group <= 0) return false;
  for (const auto& s : slots_) {
    if (s.load() == process_group) return true;
  }
  return false;
}

int ChildRegistry::KillAll(int sig) noexcept {
  // kill can set errno; restoring it keeps a signal handler from changing the interrupted code's
  // errno.
  const int saved_errno = errno;
  int signalled = 0;
  for (const auto& s : slots_) {
    const pid_t group = s.load();
    // Reserved (-1) and free (0) slots fail the positive test, so kill is never sent to pid 1 or
    // to this program's own group (pid 0).
    if (group > 0 && ::kill(-group, sig) == 0) ++signalled;
  }
  errno = saved_errno;
  return signalled;
}

int ChildRegistry::Shutdown(int sig) noexcept {
  closed_.store(true);
  // A slot claimed before the close is either given its child or freed
  // once the start has been tried; wait for that, but not for ever.
  for (int k = 0; k < 1000; ++k) {
    bool starting = false;
    for (const auto& s : slots_) starting = starting || s.load() == kReserved;
    if (!starting) break;
    const timespec millisecond{0, 1000 * 1000};
    ::nanosleep(&millisecond, nullptr);
  }
  return KillAll(sig);
}

std::size_t ChildRegistry::ListFolder(const std::string& path) {
  const std::lock_guard lock(folders_mutex_);
  const std::size_t ticket = next_ticket_++;
  folders_.emplace(ticket, path);
  return ticket;
}

void ChildRegistry::ForgetFolder(std::size_t ticket) noexcept {
  const std::lock_guard lock(folders_mutex_);
  folders_.erase(ticket);
}

void ChildRegistry::RemoveFolders() noexcept {
  const std::lock_guard lock(folders_mutex_);
  for (const auto& [ticket, path] : folders_) {
    std::error_code ignored;
    // Errors are ignored, so one folder that cannot be removed does not keep the others.
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace talvorin

/*
 * Tracks the process groups of running child processes in a fixed set of atomic slots. A caller
 * first reserves a free slot, assigns the group once the child has started, and releases the slot
 * afterwards. Count, Contains and KillAll look only at positive values, so free and merely
 * reserved slots are ignored. Destruction signals every recorded group.
 */
#include "pipeline/child_registry.h"

#include <cerrno>
#include <signal.h>

namespace talvorin {

ChildRegistry::~ChildRegistry() { KillAll(); }

// The compare-exchange claims a slot atomically, so two concurrent callers never get the same
// index. The result is nullopt when every slot is taken.
std::optional<std::size_t> ChildRegistry::Reserve() noexcept {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    pid_t expected = kFree;
    if (slots_[i].compare_exchange_strong(expected, kReserved)) return i;
  }
  return std::nullopt;
}

void ChildRegistry::Assign(std::size_t slot, pid_t process_group) noexcept {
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
  // errno is restored before returning, so a caller, including a signal handler, sees it
  // unchanged.
  const int saved_errno = errno;
  int signalled = 0;
  for (const auto& s : slots_) {
    const pid_t group = s.load();
    // A negative pid sends the signal to the whole process group, reaching the child's own
    // children as well.
    if (group > 0 && ::kill(-group, sig) == 0) ++signalled;
  }
  errno = saved_errno;
  return signalled;
}

}  // namespace talvorin

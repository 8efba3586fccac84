// The one scope guard: runs its action when the scope it guards is left,
// by return, by exception or by falling off its end. The end of a scope
// cannot fail: an action that throws is stopped where it threw (an
// exception leaving a destructor would end the program).
#pragma once

#include <utility>

namespace talvorin {

template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F action) : action_(std::move(action)) {}
  ~ScopeGuard() {
    if (!armed_) return;
    try {
      action_();
    } catch (...) {
    }
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // The scope's end does nothing after this.
  void Dismiss() noexcept { armed_ = false; }

 private:
  F action_;
  bool armed_ = true;
};

}  // namespace talvorin

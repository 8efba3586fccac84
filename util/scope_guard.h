// The one scope guard: runs its action when the scope it guards is left,
// by return, by exception or by falling off its end.
#pragma once

#include <utility>

namespace talvorin {

template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F action) : action_(std::move(action)) {}
  ~ScopeGuard() {
    if (armed_) action_();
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

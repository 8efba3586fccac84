#include "session/signal_ending.h"

#include <utility>

#include "process/termination.h"

namespace talvorin {

SignalEnding::SignalEnding(const char* note)
    : handlers_(std::make_unique<TerminationHandlers>(&SignalEnding::Abandon, this, note)) {}

SignalEnding::~SignalEnding() { handlers_.reset(); }

void SignalEnding::SetAbandon(std::function<void()> abandon) {
  const std::lock_guard lock(mutex_);
  abandon_ = std::move(abandon);
}

void SignalEnding::Abandon(void* self) noexcept {
  auto& ending = *static_cast<SignalEnding*>(self);
  // Held until the program has ended: whoever unsets the action waits.
  const std::lock_guard lock(ending.mutex_);
  if (ending.abandon_) ending.abandon_();
}

}  // namespace talvorin

// Lets other handlers run inside a long one: speaking aloud pumps through it
// while the voice speaks; the window's user-interface port implements it.
#pragma once

namespace talvorin {

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Handles every window event already waiting, then returns.
  virtual void PumpEvents() = 0;
};

}  // namespace talvorin

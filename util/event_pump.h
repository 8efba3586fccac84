// Lets other handlers run inside a long one. The file utilities that wait or
// delete pump through it; the user-interface port implements it.
#pragma once

namespace talvorin {

class EventPump {
 public:
  virtual ~EventPump() = default;
  // Handles every window event already waiting, then returns.
  virtual void PumpEvents() = 0;
};

}  // namespace talvorin

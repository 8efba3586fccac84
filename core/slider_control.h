// A speech slider as the procedures see it.
#pragma once

#include <string>

namespace talvorin {

// A slider with its caption label.
class SliderControl {
 public:
  virtual ~SliderControl() = default;
  virtual int Value() const = 0;
  // Moves the slider, which may raise its change notification again.
  // Throws talvorin::Error for a value outside the slider's range.
  virtual void SetValue(int value) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
};

}  // namespace talvorin

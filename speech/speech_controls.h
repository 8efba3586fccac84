// The volume and rate sliders (captions, stored keys, refusal while busy)
// and the rate test behind "Test Speed".
#pragma once

#include <functional>
#include <string>

#include "core/run_events.h"
#include "core/settings_store.h"
#include "core/slider_control.h"
#include "core/speech_settings.h"
#include "speech/speech_engine.h"

namespace talvorin {

// What tells one slider from the other.
struct SliderTraits {
  const char* key;             // settings key of its value
  const char* caption_prefix;  // caption text before the value
  int restore_default;         // value put back while busy when nothing is stored
  const char* location;        // the change handler's error-report location
};

inline constexpr SliderTraits kVolumeSlider{setting_key::kVolumeLevel, "Volume Level = ", 100,
                                          "Tessaly2021/08/31.Form1.Slider1_Change"};
inline constexpr SliderTraits kRateSlider{setting_key::kSpeechRate, "Speech Rate = ", 0,
                                        "Tessaly2021/08/31.Form1.Slider2_Change"};

inline constexpr char kBusyRefusal[] = "You can not adjust because file is being saved now.";
inline constexpr char kTestSentence[] = "This is a test";

// "Volume Level = 100", "Speech Rate = -3".
std::string SliderCaption(const SliderTraits& traits, int value);

// The change handler of one slider. While a file is being made the change is
// refused (the refusal goes to `notices`) and the slider put back to its
// stored value; otherwise the caption follows the value and the value is
// stored. Failures go to `notices`.
class SpeechSlider {
 public:
  SpeechSlider(const SliderTraits& traits, SliderControl& control) : traits_(traits), control_(control) {}

  void Changed(Notices& notices, SettingsStore& settings, bool busy);

 private:
  const SliderTraits& traits_;
  SliderControl& control_;
  // Set while the handler puts the slider back, so that the notification
  // this raises is ignored.
  bool restoring_ = false;
};

// "Test Speed": speaks the test sentence aloud with `speech` and returns
// when done; the automatic voice speaks with the voice of the locale's
// language. What the user is told goes to `notices`. Whoever calls it holds
// the program busy meanwhile, and shows the hourglass.
void TestSpeed(Notices& notices, SpeechEngine* engine, SpeechSettings speech);

}  // namespace talvorin

#include "speech/speech_controls.h"

#include "core/error_report.h"
#include "speech/save_to_wav.h"

namespace talvorin {

std::string SliderCaption(const SliderTraits& traits, int value) {
  return traits.caption_prefix + std::to_string(value);
}

void SpeechSlider::Changed(UserInterface& ui, SettingsStore& settings, const RunState& state) {
  if (restoring_) return;
  Procedure proc(ui, traits_.location);
  if (proc.Test(100, [&] { return state.is_saving; })) {
    proc.Step(102, [&] { ui.MessageBox(kBusyRefusal); });
    proc.Step(104, [&] {
      const int stored =
          SettingInteger(settings.ReadSetting(traits_.key, SettingText(traits_.restore_default)));
      restoring_ = true;
      try {
        control_.SetValue(stored);
      } catch (...) {
        restoring_ = false;
        throw;
      }
      restoring_ = false;
    });
    return;
  }
  proc.Step(106, [&] { control_.SetCaption(SliderCaption(traits_, control_.Value())); });
  proc.Step(108, [&] { settings.WriteSetting(traits_.key, SettingText(control_.Value())); });
}

void TestSpeed(UserInterface& ui, RunState& state, SpeechEngine* engine,
               const std::function<SpeechSettings()>& current) {
  Procedure proc(ui, "Tessaly2021/08/31.Form1.PushButton14_Click");
  if (proc.Test(100, [&] { return state.is_saving; })) return;
  proc.Step(102, [&] { state.is_saving = true; });
  proc.Step(104, [&] { ui.SetMousePointer(kPointerHourglass); });
  proc.Step(106, [&] { ui.PumpEvents(); });
  proc.Step(108, [&] { SaveToWAV(ui, engine, current(), kTestSentence, ""); });
  proc.Step(110, [&] { ui.SetMousePointer(kPointerDefault); });
  proc.Step(112, [&] { state.is_saving = false; });
}

}  // namespace talvorin

#include "speech/speech_controls.h"

#include "core/error_report.h"
#include "core/step_table.h"
#include "speech/engine_set.h"
#include "speech/save_to_wav.h"

namespace talvorin {
namespace {

// Numbers of the statements that can fail in a slider's change handler (its
// location comes with the slider's traits) and in the speed test.
enum SliderStep : int {
  kBusyMessage = 102,
  kPutBack = 104,
  kCaption = 106,
  kStoreValue = 108,
};
static_assert(DistinctSteps(kBusyMessage, kPutBack, kCaption, kStoreValue));
constexpr char kTestSpeedLocation[] = "Tessaly2021/08/31.Form1.PushButton14_Click";
// The window sets the pointer around it (its statements 104 and 110).
constexpr int kSpeakSentence = 108;

}  // namespace

std::string SliderCaption(const SliderTraits& traits, int value) {
  return traits.caption_prefix + std::to_string(value);
}

void SpeechSlider::Changed(Notices& notices, SettingsStore& settings, bool busy) {
  if (restoring_) return;
  Procedure proc(notices, traits_.location);
  if (busy) {
    proc.Step(kBusyMessage, [&] { notices.Notify(PlainNotice(NoticeKind::kInformation, kBusyRefusal)); });
    proc.Step(kPutBack, [&] {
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
  proc.Step(kCaption, [&] { control_.SetCaption(SliderCaption(traits_, control_.Value())); });
  proc.Step(kStoreValue, [&] { settings.WriteSetting(traits_.key, SettingText(control_.Value())); });
}

void TestSpeed(Notices& notices, SpeechEngine* engine, SpeechSettings speech) {
  Procedure proc(notices, kTestSpeedLocation);
  proc.Step(kSpeakSentence, [&] {
    // The automatic choice speaks the test with the voice of the locale's language.
    if (speech.voice_index == kAutomaticVoice && engine != nullptr) {
      speech.voice_index = VoiceForLanguage(engine->Voices(), {});
    }
    SpeakAloud(notices, engine, speech, kTestSentence);
  });
}

}  // namespace talvorin

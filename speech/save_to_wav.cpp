#include "speech/save_to_wav.h"

#include <cerrno>
#include <iterator>

#include "core/error_report.h"
#include "core/step_table.h"
#include "util/error.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

// The procedure's report location and the numbers of its statements that can
// fail.
constexpr const char* kLocation = "Tessaly2021/08/31.Speak.SaveToWAV";
enum : int {
  kCreateVoice = 100,
  kSelectVoice = 102,
  kSpeakAloud = 114,
};
static_assert(DistinctSteps(kCreateVoice, kSelectVoice, kSpeakAloud));
constexpr const char* kAnotherVoice = "Please try selecting another voice from the dropdown.";

}  // namespace

TextEncoding WorkTextEncoding(const SpeechEngine* engine, int voice_index) {
  if (engine == nullptr) return TextEncoding::kWindows1252;
  const auto& voices = engine->Voices();
  const int index = voice_index == -1 ? 0 : voice_index;
  if (index < 0 || static_cast<std::size_t>(index) >= voices.size()) return TextEncoding::kWindows1252;
  return IsEnglishVoice(voices[static_cast<std::size_t>(index)]) ? TextEncoding::kWindows1252
                                                                 : TextEncoding::kUtf8;
}

void SpeakAloud(Notices& notices, SpeechEngine* engine, const SpeechSettings& settings,
                const std::string& text) {
  Procedure proc(notices, kLocation);
  bool have_voice = false;
  proc.Step(kCreateVoice, [&] {
    if (engine == nullptr) throw Error("Cannot create the voice object: no speech engine is available");
    have_voice = true;
  });
  if (!have_voice) return;

  // The default voice stays unless the selected one can be taken.
  SpeechSettings chosen;
  chosen.voice_index = -1;
  proc.Step(kSelectVoice, [&] {
    if (settings.voice_index == -1) return;
    const auto count = engine->Voices().size();
    if (settings.voice_index < 0 || static_cast<std::size_t>(settings.voice_index) >= count) {
      throw Error("Cannot select voice " + std::to_string(settings.voice_index) + ": only " +
                  std::to_string(count) + " voices are installed");
    }
    chosen.voice_index = settings.voice_index;
  });
  chosen.volume = settings.volume;
  chosen.rate = settings.rate;

  // The speaking step: a voice that cannot be loaded, or no sound output,
  // is told to the user; every other failure is dropped.
  proc.Step(kSpeakAloud, [&] {
    try {
      engine->SpeakAloud(text, chosen);
    } catch (const SpeakingError& e) {
      if (e.cause() == SpeakingError::Cause::kVoiceUnavailable) {
        notices.Notify(PlainNotice(NoticeKind::kInformation, std::string(e.what()) + "\r\r" + kAnotherVoice));
      } else if (e.cause() == SpeakingError::Cause::kNoAudioOutput) {
        notices.Notify(PlainNotice(NoticeKind::kWarning, kNoSoundOutputMessage));
      }
    } catch (...) {
    }
  });
}

}  // namespace talvorin

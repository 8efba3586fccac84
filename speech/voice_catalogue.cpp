/*
 * Drives the voice list through numbered steps, each run inside a Procedure that records whether
 * it failed. FillVoiceList opens the engine, empties the list, adds the automatic entry and the
 * voices, then selects the saved choice; it uses OnFailure::kRemember, so failures only make it
 * return false. RefreshVoiceList and AddVoices run their own procedures around a fill or a
 * question. StoreVoiceChoice writes the setting that FillVoiceList reads back: a voice position as
 * text, or the automatic name.
 */
#include "speech/voice_catalogue.h"

#include "core/error_report.h"
#include "core/step_table.h"
#include "speech/speech_engine.h"

namespace talvorin {
namespace {

constexpr char kFillLocation[] = "Speak.FillVoiceList";
enum FillStep : int { kOpenEngine = 1, kClearList = 2, kListVoices = 3, kSelectSaved = 4 };
// Each procedure's step numbers must stay distinct; the static_asserts refuse a build where two
// coincide.
static_assert(DistinctSteps(kOpenEngine, kClearList, kListVoices, kSelectSaved));
constexpr char kRefreshLocation[] = "Tessaly2021/08/31.Form1.PushButton8_Click";
enum RefreshStep : int { kFill = 100, kRefreshedMessage = 104 };
static_assert(DistinctSteps(kFill, kRefreshedMessage));
constexpr char kAddVoicesLocation[] = "Tessaly2021/08/31.Form1.PushButton6_Click";
enum AddVoicesStep : int { kHowToMessage = 100, kOpenSearch = 104 };
static_assert(DistinctSteps(kHowToMessage, kOpenSearch));

}  // namespace

bool FillVoiceList(Notices& notices, SettingsStore& settings, VoiceList& list,
                   const EngineOpener& open_engine, bool quiet) {
  // Never reported: any failure only turns the result into false.
  Procedure proc(notices, kFillLocation, OnFailure::kRemember);
  SpeechEngine* engine = nullptr;
  // If open_engine throws, engine stays null and the listing and selection steps below are
  // skipped.
  proc.Step(kOpenEngine, [&] { engine = &open_engine(); });
  // Without an engine, the voices of the one that is gone are not listed any longer.
  proc.Step(kClearList, [&] { list.Clear(); });
  if (engine != nullptr) {
    proc.Step(kListVoices, [&] {
      // The automatic entry is added only when there are voices, so an engine with none leaves the
      // list empty.
      if (!engine->Voices().empty()) list.Append(kAutomaticVoiceEntry);
      for (const VoiceInfo& voice : engine->Voices()) list.Append(voice.description);
    });
    // The setting holds the voice's position (or "auto"), not the entry's.
    proc.Step(kSelectSaved, [&] {
      // With nothing saved, the default text for position 0 picks the first voice.
      const std::string saved = settings.ReadSetting(setting_key::kCombo, SettingText(0));
      if (saved == kAutomaticVoiceName) {
        if (list.Count() > 0) list.Select(EntryOfVoice(kAutomaticVoice));
      } else if (LeadingNumber(saved) < list.Count() - 1) {
        // A negative number is no voice: -1 selects nothing, the rest are refused.
        const int voice = SettingInteger(saved);
        list.Select(voice >= 0 ? EntryOfVoice(voice) : voice);
      }
    });
  }
  if (!proc.Failed()) return true;
  if (!quiet) notices.Notify(PlainNotice(NoticeKind::kInformation, kNoVoicesMessage));
  return false;
}

void RefreshVoiceList(Notices& notices, SettingsStore& settings, VoiceList& list,
                      const EngineOpener& open_engine) {
  Procedure proc(notices, kRefreshLocation);
  bool filled = false;
  // quiet is false here, so a failed refill shows the no-voices message before returning.
  proc.Step(kFill, [&] { filled = FillVoiceList(notices, settings, list, open_engine, false); });
  // The confirmation follows only a refill in which every step worked.
  if (filled) {
    proc.Step(kRefreshedMessage, [&] {
      notices.Notify(PlainNotice(
          NoticeKind::kInformation,
          "Done.\r\rList has been refreshed with the latest voices found within the "
          "espeak-ng and Flite speech engines."));
    });
  }
}

void AddVoices(Notices& notices, YesNoQuestion& question,
               const std::function<void(const std::string&)>& open_address) {
  Procedure proc(notices, kAddVoicesLocation);
  bool yes = false;
  proc.Step(kHowToMessage, [&] {
    yes = question.AskYesNo(
        "This software speaks with the espeak-ng and Flite speech engines, whose voices come "
        "in Debian packages: espeak-ng-data holds voices for about a hundred languages, "
        "libflite1 the English voices of Flite. To add voices:\r\n\r\n"
        "1. Open a terminal.\r\n"
        "2. Type: sudo apt install espeak-ng-data libflite1\r\n"
        "3. Click the 'Refresh List' button in this software.\r\n\r\n"
        "Would you like to see the voices available for download on the web?");
  });
  // Answering No, or the question step failing, leaves yes false and opens nothing.
  if (!yes) return;
  proc.Step(kOpenSearch, [&] { open_address(kVoiceSearchAddress); });
}

void StoreVoiceChoice(SettingsStore& settings, int selected_entry) {
  const int voice = VoiceOfEntry(selected_entry);
  // The automatic voice is stored under its name rather than a number, which is what the
  // comparison in FillVoiceList's last step looks for.
  settings.WriteSetting(setting_key::kCombo,
                        voice == kAutomaticVoice ? std::string(kAutomaticVoiceName) : SettingText(voice));
}

}  // namespace talvorin

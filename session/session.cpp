#include "session/session.h"

#include "filelist/folder_scan.h"
#include "session/startup_checks.h"
#include "speech/engine_set.h"
#include "util/error.h"

namespace talvorin {

Session::Session(EngineFactory engine_factory) : engine_factory_(std::move(engine_factory)) {}

Session::~Session() = default;

SpeechEngine& Session::ReopenSpeechEngine() {
  if (engine_ && state_.is_saving) return *engine_;
  engine_.reset();  // one engine at a time
  engine_ = engine_factory_ ? engine_factory_() : OpenSpeechEngines();
  if (!engine_) throw Error("Cannot start the speech engine: no engine");
  return *engine_;
}

void Session::Convert(UserInterface& ui, const RunChoices& choices) {
  ConversionRun run(ui, state_, engine_.get(), choices, children_);
  // A press during a run returns at once and must not unhook the run.
  ConversionRun* outer = active_run_.load();
  if (outer == nullptr) active_run_.store(&run);
  run.Run();
  if (outer == nullptr) {
    active_run_.store(nullptr);
    not_converted_ = run.NotConverted();
  }
}

bool Session::CheckTempFolder(UserInterface& ui) {
  RunContext context;
  return talvorin::CheckTempFolder(ui, context);
}

void Session::AbandonRun() noexcept {
  if (ConversionRun* run = active_run_.load()) run->Abandon();
}

void Session::AddFolderFiles(UserInterface& ui, const std::string& folder,
                             const std::string& pattern) {
  ScanFolderTree(ui, folder, pattern);
}

bool Session::FillVoiceList(UserInterface& ui, SettingsStore& settings, VoiceList& list,
                            bool quiet) {
  return talvorin::FillVoiceList(
      ui, settings, list, [this]() -> SpeechEngine& { return ReopenSpeechEngine(); }, quiet);
}

void Session::RefreshVoiceList(UserInterface& ui, SettingsStore& settings, VoiceList& list) {
  talvorin::RefreshVoiceList(ui, settings, list,
                             [this]() -> SpeechEngine& { return ReopenSpeechEngine(); });
}

const std::vector<VoiceInfo>& Session::Voices() { return ReopenSpeechEngine().Voices(); }

void Session::TestSpeed(UserInterface& ui, const std::function<SpeechSettings()>& current) {
  talvorin::TestSpeed(ui, state_, engine_.get(), current);
}

void Session::SliderChanged(SpeechSlider& slider, UserInterface& ui, SettingsStore& settings) {
  slider.Changed(ui, settings, state_);
}

}  // namespace talvorin

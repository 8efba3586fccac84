#include "session/session.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "filelist/add_folder.h"
#include "filelist/folder_scan.h"
#include "pipeline/office_convert.h"
#include "pipeline/presentation_reader.h"
#include "pipeline/run_lock.h"
#include "session/startup_checks.h"
#include "speech/engine_set.h"
#include "util/error.h"

namespace talvorin {

namespace {

// The most legacy files prepared with one LibreOffice start before a batch's
// jobs begin; the rest convert in their jobs.
constexpr std::size_t kMaxFilesPerOfficeStart = 256;

}  // namespace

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

void Session::ConvertInJobs(UserInterface& ui, const std::vector<std::string>& sources,
                            int parallel, const BatchJobCommand& command,
                            BatchDisplay& display) {
  if (state_.is_saving) return;
  state_.is_saving = true;
  struct ClearBusy {
    Session& session;
    ~ClearBusy() {
      session.batch_active_.store(false);
      session.state_.is_saving = false;
    }
  } clear_busy{*this};
  not_converted_ = sources;
  try {
    RunContext context;  // the work folder, resolved once for the batch
    const std::string& work_folder = context.WorkFolder();
    const RunLock lock(ui, context.FolderFd(), work_folder);
    RemoveLeftovers(context.FolderFd());
    RemoveJobFolders(work_folder);
    // The legacy files share one LibreOffice start before the jobs begin;
    // its results are kept where every job finds them.
    std::optional<PrivateTempFolder> kept;
    struct ForgetKept {
      bool set = false;
      ~ForgetKept() {
        if (set) KeepConversionsIn(std::nullopt);
      }
    } forget_kept;
    if (!KeptConversions()) {
      try {
        kept.emplace(context.Folder(), &children_);
        KeepConversionsIn(OfficeCache::At(kept->path()));
        forget_kept.set = true;
      } catch (const std::exception&) {
        // Each job then converts its own file.
      }
    }
    // Each job is told the folder of the kept conversions.
    const std::string kept_folder = KeptConversions() ? KeptConversions()->folder() : "";
    const JobCommand job_command = [&](int entry, const std::string& job_folder) {
      return command(entry, job_folder, kept_folder);
    };
    PrepareLegacyConversions(sources, context, OfficeWatch{&children_, nullptr},
                             kMaxFilesPerOfficeStart);
    batch_active_.store(true);
    not_converted_.clear();
    for (const int entry : RunJobBatch(sources, parallel, work_folder, job_command, children_, display)) {
      not_converted_.push_back(sources[static_cast<std::size_t>(entry) - 1]);
    }
  } catch (const std::exception& e) {
    ui.MessageBox(e.what());
  }
  ui.MessageBox(DoneMessage(not_converted_));
}

void Session::AbandonRun() noexcept {
  // Each job of a batch removes its own unfinished output when told to stop.
  children_.Shutdown(batch_active_.load() ? SIGTERM : SIGKILL);
  if (ConversionRun* run = active_run_.load()) run->Abandon();
  // A killed office program may still be ending; what it wrote in between
  // goes with the second removal.
  children_.RemoveFolders();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  children_.RemoveFolders();
}

void Session::AddFolderFiles(UserInterface& ui, const std::string& folder,
                             const std::string& pattern) {
  ScanFolderTree(ui, folder, pattern);
}

void Session::AddAllFilesInFolder(UserInterface& ui, SettingsStore& settings,
                                  FolderBrowser& browser, RememberedFolders& folders) {
  // A scan started from inside another one (events are pumped while it
  // runs) leaves the flag to the outer one.
  const bool outer = !scanning_folder_;
  scanning_folder_ = true;
  struct ClearScanning {
    bool& flag;
    bool outer;
    ~ClearScanning() {
      if (outer) flag = false;
    }
  } clear{scanning_folder_, outer};
  talvorin::AddAllFilesInFolder(ui, settings, browser, folders);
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

std::optional<int> Session::OpenEngineForVoice(std::string_view choice) {
  if (engine_factory_) return FindVoice(ReopenSpeechEngine().Voices(), choice);
  engine_.reset();  // one engine at a time
  std::optional<EngineForVoice> found = OpenSpeechEngineForVoice(choice);
  if (!found) return std::nullopt;
  engine_ = std::move(found->engine);
  return found->index;
}

void Session::TestSpeed(UserInterface& ui, const std::function<SpeechSettings()>& current) {
  talvorin::TestSpeed(ui, state_, engine_.get(), current);
}

void Session::SliderChanged(SpeechSlider& slider, UserInterface& ui, SettingsStore& settings) {
  slider.Changed(ui, settings, state_);
}

}  // namespace talvorin

#include "session/session.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "audio/encoding.h"
#include "conversion/conversion_run.h"
#include "conversion/job_batch.h"
#include "filelist/add_folder.h"
#include "filelist/folder_scan.h"
#include "filelist/list_view.h"
#include "process/child_registry.h"
#include "reader/office_convert.h"
#include "reader/presentation_reader.h"
#include "process/run_lock.h"
#include "session/startup_checks.h"
#include "speech/engine_set.h"
#include "speech/espeak_engine.h"
#include "speech/chunking.h"
#include "speech/lexicon.h"
#include "speech/save_to_wav.h"
#include "speech/speech_controls.h"
#include "speech/speech_engine.h"
#include "speech/voice_catalogue.h"
#include "util/error.h"
#include "util/files.h"
#include "util/scope_guard.h"

namespace talvorin {

namespace {

// The most legacy files prepared with one LibreOffice start before a batch's
// jobs begin; the rest convert in their jobs.
constexpr std::size_t kMaxFilesPerOfficeStart = 256;

// Reads `files` one after another with `read` (the file's index, and the
// LibreOffice conversions they share, made in `context`), telling `reader`
// how each one ended.
void ReadEachFile(const std::vector<std::string>& files, RunContext& context,
                  const OfficeWatch& watch, Session::TextReader& reader,
                  const std::function<void(std::size_t, LegacyConversions&)>& read) {
  std::size_t next = 0;
  LegacyConversions office(context, watch, [&files, &next] {
    return std::vector<std::string>(files.begin() + static_cast<std::ptrdiff_t>(next), files.end());
  });
  for (; next < files.size(); ++next) {
    try {
      read(next, office);
    } catch (const std::exception& e) {
      reader.FileFailed(next, e.what());
      continue;
    }
    reader.FileRead(next);
  }
}

}  // namespace

// A run and what it needs for as long as it goes on.
struct Session::ActiveRun {
  ActiveRun(RunListener& listener, RunRequest request, std::shared_ptr<SpeechEngine> engine,
            ChildRegistry& children, const std::string& work_folder)
      : run(listener, std::move(request.files), std::move(engine), std::move(request.choices),
            children) {
    if (!work_folder.empty()) run.UseWorkFolder(work_folder);
  }
  ConversionRun run;
};

struct RunHandle::State {
  explicit State(BusyHold hold) : busy(std::move(hold)) {}
  ~State() {
    if (!thread.joinable()) return;
    // Let go of from its own thread (a caller's end callback): that
    // thread ends by itself.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
      return;
    }
    // A run that has ended is not stopped again: stopping kills the
    // session's children.
    if (!ended.load() && cancel) cancel();
    thread.join();
  }
  BusyHold busy;  // let go of last, once the thread has ended
  std::function<void()> cancel;
  std::thread thread;
  std::atomic<bool> ended{false};  // set by the thread as its last step
  RunSummary summary;  // written by the thread before it ends
};

RunHandle::RunHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunHandle::RunHandle() = default;
RunHandle::RunHandle(RunHandle&&) noexcept = default;
RunHandle& RunHandle::operator=(RunHandle&&) noexcept = default;
RunHandle::~RunHandle() = default;

void RunHandle::Cancel() noexcept {
  if (state_ && state_->cancel && !state_->ended.load()) state_->cancel();
}

const RunSummary& RunHandle::Wait() {
  static const RunSummary kNone;
  if (!state_) return kNone;
  if (state_->thread.joinable()) state_->thread.join();
  return state_->summary;
}

namespace {

// Lowers the calling thread's priority by `niceness` steps. On Linux the
// niceness is the thread's own, and the children it starts inherit it.
// Failing to lower it changes nothing else.
void LowerThreadPriority(int niceness) {
  if (niceness == 0) return;
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (errno == 0) {
    [[maybe_unused]] const int lowered =
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), now + niceness);
  }
}

}  // namespace

static_assert(Session::kMaxParallelJobs == static_cast<int>(ChildRegistry::kCapacity));

// Keeps the carried entry of a drag on the same entry while rows come and go.
class Session::ReorderFollower : public FileListObserver {
 public:
  explicit ReorderFollower(ListReorder& reorder) : reorder_(reorder) {}
  void RowsInserted(int first, int last) override { reorder_.RowsInserted(first, last); }
  void RowsRemoved(int first, int last) override { reorder_.RowsRemoved(first, last); }
  void RowChanged(int) override {}
  void Cleared() override { reorder_.Cleared(); }

 private:
  ListReorder& reorder_;
};

Session::Session(EngineFactory engine_factory)
    : engine_factory_(std::move(engine_factory)),
      children_(std::make_unique<ChildRegistry>()),
      reorder_(std::make_unique<ListReorder>()),
      reorder_follower_(std::make_unique<ReorderFollower>(*reorder_)) {
  files_.AddObserver(*reorder_follower_);
}

Session::~Session() { files_.RemoveObserver(*reorder_follower_); }

std::optional<BusyHold> Session::HoldBusy() {
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) return std::nullopt;
  return BusyHold(busy_);
}

std::shared_ptr<Session::ActiveRun> Session::ActiveRunNow() const {
  const std::lock_guard lock(active_mutex_);
  return active_run_;
}

void Session::SetActiveRun(std::shared_ptr<ActiveRun> run) {
  const std::lock_guard lock(active_mutex_);
  active_run_ = std::move(run);
}

bool Session::RunActive() const { return ActiveRunNow() != nullptr || batch_active_.load(); }

SpeechEngine& Session::ReopenSpeechEngine() {
  // A run (on its thread, from the moment it is started) speaks with the
  // open engine: it stays.
  if (engine_ && busy_.load()) return *engine_;
  engine_.reset();  // one engine at a time
  engine_ = engine_factory_ ? engine_factory_() : OpenSpeechEngines(voice_order_locale_);
  if (!engine_) throw Error("Cannot start the speech engine: no engine");
  return *engine_;
}

void Session::UseKeptConversions(const std::string& folder) {
  KeepConversionsIn(OfficeCache::At(folder));
}

void Session::CheckEncoder() { encoder_path_ = FindEncoder(); }

std::string Session::CheckWorkFolder() const {
  RunContext context = RunContext::Of(work_folder_);
  context.FolderFd();
  return context.Notice();
}

RunHandle Session::Start(RunListener& listener, RunRequest request) {
  std::optional<BusyHold> busy = HoldBusy();
  if (!busy) return {};
  auto active = std::make_shared<ActiveRun>(listener, std::move(request), engine_, *children_,
                                            work_folder_);
  if (!encoder_path_.empty()) active->run.UseEncoder(encoder_path_);
  auto state = std::make_unique<RunHandle::State>(std::move(*busy));
  state->cancel = [active] {
    // The steps that fail as the run's children are killed are not news:
    // the run holds them back.
    active->run.Cancel();
  };
  SetActiveRun(active);
  RunSummary& summary = state->summary;
  std::atomic<bool>& ended = state->ended;
  try {
    state->thread = std::thread([this, active, &summary, &ended, niceness = run_niceness_] {
      LowerThreadPriority(niceness);
      active->run.Run();
      summary.not_converted = active->run.NotConverted();
      summary.parts_left_out = active->run.PartsLeftOut();
      SetActiveRun(nullptr);
      ended.store(true);
    });
  } catch (...) {
    SetActiveRun(nullptr);
    throw;
  }
  return RunHandle(std::move(state));
}

bool Session::CheckTempFolder(Notices& notices) {
  RunContext context;
  const bool usable = talvorin::CheckTempFolder(notices, context);
  if (usable && !context.Notice().empty()) {
    notices.Notify(PlainNotice(NoticeKind::kWarning, context.Notice()));
  }
  return usable;
}

RunHandle Session::StartJobs(RunListener& listener, std::vector<std::string> sources,
                             int parallel, BatchJobCommand command, BatchDisplay& display) {
  std::optional<BusyHold> busy = HoldBusy();
  if (!busy) return {};
  auto state = std::make_unique<RunHandle::State>(std::move(*busy));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  state->cancel = [stop] { stop->store(true); };
  RunSummary& summary = state->summary;
  std::atomic<bool>& ended = state->ended;
  state->thread = std::thread([this, &listener, &display, &summary, &ended, stop,
                               sources = std::move(sources), parallel,
                               command = std::move(command)] {
    const ScopeGuard end([this, &ended] {
      batch_active_.store(false);
      ended.store(true);
    });
    summary = ConvertInJobs(listener, sources, parallel, command, display, *stop);
  });
  return RunHandle(std::move(state));
}

RunSummary Session::ConvertInJobs(RunListener& listener, const std::vector<std::string>& sources,
                                  int parallel, const BatchJobCommand& command,
                                  BatchDisplay& display, const std::atomic<bool>& stop) {
  RunSummary summary;
  summary.not_converted = sources;
  try {
    RunContext user_folder;  // the work folder, resolved once for the batch
    // The batch works in a folder of its own, beside those of other runs of
    // the user; its jobs (and what they start) keep its lock.
    const RunFolder run_folder(user_folder.FolderFd(), user_folder.WorkFolder(), children_.get());
    RemoveLeftovers(user_folder.FolderFd());
    RunContext context(run_folder.path(), run_folder.OpenAgain());
    const std::string& work_folder = context.WorkFolder();
    SetBatchFolder(work_folder);
    // However the batch ends, its job folders go before its lock does.
    const ScopeGuard remove_job_folders([this, &work_folder] {
      SetBatchFolder({});
      RemoveBatchJobFolders(work_folder);
    });
    // The legacy files share one LibreOffice start before the jobs begin;
    // its results are kept where every job finds them: in the conversions
    // this process keeps already, else in a folder of the batch's own.
    std::optional<PrivateTempFolder> kept_folder;
    std::optional<OfficeCache> kept = KeptConversions();
    if (!kept) {
      try {
        kept_folder.emplace(context.Folder(), children_.get());
        kept = OfficeCache::At(kept_folder->path());
      } catch (const std::exception&) {
        // Each job then converts its own file.
      }
    }
    // Each job is told the folder of the kept conversions.
    const JobCommand job_command = [&](int entry, const std::string& job_folder) {
      return command(entry, job_folder, kept ? kept->folder() : std::string());
    };
    PrepareLegacyConversions(sources, context, kept ? &*kept : nullptr,
                             OfficeWatch{children_.get()}, kMaxFilesPerOfficeStart);
    batch_active_.store(true);
    summary.not_converted.clear();
    std::vector<int> parts_left_out;
    for (const int entry : RunJobBatch(sources, parallel, work_folder, job_command, *children_,
                                       display, &parts_left_out, &stop)) {
      summary.not_converted.push_back(sources[static_cast<std::size_t>(entry) - 1]);
    }
    for (const int entry : parts_left_out) {
      summary.parts_left_out.push_back(sources[static_cast<std::size_t>(entry) - 1]);
    }
  } catch (const std::exception& e) {
    listener.Notice(PlainNotice(NoticeKind::kWarning, e.what()));
  }
  listener.Notice(PlainNotice(NoticeKind::kClosing,
                              DoneMessage(summary.not_converted, summary.parts_left_out)));
  listener.RunFinished(summary);
  return summary;
}

void Session::ReadTexts(const std::vector<std::string>& files, bool notes, TextReader& reader) {
  RunContext context = RunContext::Of(work_folder_);
  const auto sink = [&reader](std::string_view piece) { reader.Piece(piece); };
  const auto read = [&](std::size_t index, LegacyConversions& office) {
    StreamPresentationText(files[index], sink, &office, notes, [&](const std::string& text) {
      reader.Notice(index, ReadingNotice(files[index], text));
    });
  };
  ReadEachFile(files, context, OfficeWatch{children_.get()}, reader, read);
}

void Session::ReadSpokenTexts(const std::vector<std::string>& files,
                              const ScriptChoices& choices, TextReader& reader) {
  std::vector<LexiconProblem> problems;  // told by whoever chose the list
  const Lexicon lexicon = choices.pronunciation_list.empty()
                              ? Lexicon()
                              : Lexicon::Load(choices.pronunciation_list, problems);
  RunContext context = RunContext::Of(work_folder_);
  const auto read = [&](std::size_t index, LegacyConversions& office) {
    ooxml::ReadOptions options;
    options.notes = choices.notes;
    options.properties = true;  // the language
    if (choices.slides) {
      options.slide_wanted = [&choices](std::uint32_t n) { return choices.slides->Contains(n); };
    }
    options.skip_hidden = choices.skip_hidden;
    options.notice = [&](const std::string& text) {
      reader.Notice(index, ReadingNotice(files[index], text));
    };
    ooxml::PresentationContent content = ReadPresentationContent(files[index], options, &office);
    if (engine_ == nullptr) throw Error("Cannot speak: no speech engine is open");
    const std::vector<VoiceInfo>& voices = engine_->Voices();
    const int voice = choices.voice == kAutomaticVoice
                          ? VoiceForLanguage(voices, content.language)
                          : std::max(choices.voice, 0);
    const std::string language =
        static_cast<std::size_t>(voice) < voices.size() ? voices[static_cast<std::size_t>(voice)].language
                                                         : std::string();
    const TextEncoding encoding = WorkTextEncoding(engine_.get(), voice);
    RewriteSlides(content, [&](std::string_view slide) {
      return PrepareScript(slide, lexicon, language);
    });
    bool any = false;
    std::uint64_t from = 0;
    const std::string_view text = content.text;
    for (const ooxml::SlideMark& mark : content.slides) {
      const std::uint64_t end = std::clamp<std::uint64_t>(mark.end, from, text.size());
      const std::string lines =
          SpokenScriptLines(text.substr(from, end - from), encoding, language);
      from = end;
      if (lines.empty()) continue;
      if (any) reader.Piece("\n");
      reader.Piece(lines);
      any = true;
    }
  };
  ReadEachFile(files, context, OfficeWatch{children_.get()}, reader, read);
}

void Session::AbandonRun() noexcept {
  abandoned_.store(true);
  // Each job of a batch removes its own unfinished output when told to stop.
  const bool batch = batch_active_.load();
  children_->Shutdown(batch ? SIGTERM : SIGKILL);
  const std::shared_ptr<ActiveRun> active = ActiveRunNow();
  if (active) active->run.Abandon();
  // A killed office program may still be ending; what it or the run wrote
  // in between goes with the second removal.
  children_->RemoveFolders();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  children_->RemoveFolders();
  if (active) active->run.RemoveWorkAudio();
  if (batch) {
    // The jobs die with this program: they are given the time to remove
    // their output first (the batch's thread reaps them), then their
    // folders go.
    for (int k = 0; k < 200 && children_->Count() > 0; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string folder = BatchFolder();
    if (!folder.empty()) RemoveBatchJobFolders(folder);
  }
}

void Session::SetBatchFolder(std::string folder) {
  const std::lock_guard lock(active_mutex_);
  batch_folder_ = std::move(folder);
}

std::string Session::BatchFolder() const {
  const std::lock_guard lock(active_mutex_);
  return batch_folder_;
}

void Session::RemoveBatchJobFolders(const std::string& work_folder) noexcept {
  try {
    RemoveJobFolders(work_folder);
  } catch (const std::exception&) {
    // What stays goes at the start of the next batch.
  }
}

void Session::AddFolderFiles(FileList& list, Notices& notices, const std::string& folder,
                             const std::string& pattern, bool follow_links) {
  ScanFolderTree(list, notices, folder, pattern,
                 follow_links ? LinksOutside::kFollow : LinksOutside::kSkip);
}

void Session::AddAllFilesInFolder(Notices& notices, TextPrompt& prompt, SettingsStore& settings,
                                  FolderBrowser& browser, RememberedFolders& folders,
                                  const FolderScanHooks& hooks) {
  // A scan started from inside another one (the hooks may handle the
  // window's events while it runs) leaves the flag to the outer one.
  const bool outer = !scanning_folder_;
  scanning_folder_ = true;
  const ScopeGuard clear([this, outer] {
    if (outer) scanning_folder_ = false;
  });
  talvorin::AddAllFilesInFolder(files_, notices, prompt, settings, browser, folders, hooks);
}

bool Session::FillVoiceList(Notices& notices, SettingsStore& settings, VoiceList& list,
                            bool quiet) {
  return talvorin::FillVoiceList(
      notices, settings, list, [this]() -> SpeechEngine& { return ReopenSpeechEngine(); }, quiet);
}

void Session::RefreshVoiceList(Notices& notices, SettingsStore& settings, VoiceList& list) {
  talvorin::RefreshVoiceList(notices, settings, list,
                             [this]() -> SpeechEngine& { return ReopenSpeechEngine(); });
}

const std::vector<VoiceInfo>& Session::Voices() { return ReopenSpeechEngine().Voices(); }

void Session::UseFixedVoiceOrder() { voice_order_locale_ = std::string(kFixedVoiceOrder); }

std::string Session::DefaultPronunciationList() {
  std::string folder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
    folder = std::string(home) + "/.config";
  } else {
    return {};
  }
  const std::string path = folder + "/talvorin/pronunciation.txt";
  return FileExists(path) && !IsFolder(path) ? path : std::string();
}

std::vector<std::string> Session::CheckPronunciationList(const std::string& path) {
  std::vector<LexiconProblem> problems;
  Lexicon::Load(path, problems);
  std::vector<std::string> texts;
  for (const LexiconProblem& p : problems) {
    texts.push_back("line " + std::to_string(p.line) + ": " + p.reason);
  }
  return texts;
}

std::optional<int> Session::OpenEngineForVoice(std::string_view choice) {
  if (busy_.load()) throw Error("Cannot open another voice while the open one is speaking");
  // Each presentation's own language: every engine is wanted.
  if (choice == kAutomaticVoiceName) {
    if (engine_factory_) {
      ReopenSpeechEngine();
    } else {
      engine_.reset();
      engine_ = OpenSpeechEngines(voice_order_locale_);
    }
    return kAutomaticVoice;
  }
  if (engine_factory_) return FindVoice(ReopenSpeechEngine().Voices(), choice);
  engine_.reset();  // one engine at a time
  std::optional<EngineForVoice> found = OpenSpeechEngineForVoice(choice, voice_order_locale_);
  if (!found) return std::nullopt;
  engine_ = std::move(found->engine);
  return found->index;
}

const VoiceInfo& Session::OpenVoice(int index) const {
  static const VoiceInfo automatic{kAutomaticVoiceName, "the presentation's language", "", ""};
  if (index == kAutomaticVoice) return automatic;
  return engine_->Voices().at(static_cast<std::size_t>(index));
}

RunHandle Session::StartTestSpeed(Notices& notices, SpeechSettings speech,
                                  std::function<void()> finished) {
  std::optional<BusyHold> busy = HoldBusy();
  if (!busy) return {};
  auto state = std::make_unique<RunHandle::State>(std::move(*busy));
  std::atomic<bool>& ended = state->ended;
  state->thread = std::thread([&notices, &ended, speech, engine = engine_,
                               finished = std::move(finished)] {
    try {
      TestSpeed(notices, engine.get(), speech);  // tells or drops its own failures
    } catch (...) {
    }
    ended.store(true);
    if (finished) finished();
  });
  return RunHandle(std::move(state));
}

}  // namespace talvorin

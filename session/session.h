// The one place where the program's work is started, by the window's
// handlers and by the command line alike. It owns what lives as long as the
// program: the file list, the run state with its busy flag, the registry of
// child processes, and the open speech engine. Its header names only what
// the front ends may use themselves (core and util); what it works with
// stays behind it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/batch_display.h"
#include "core/convert_request.h"
#include "core/file_dialog.h"
#include "core/file_list_model.h"
#include "core/folder_browser.h"
#include "core/prompts.h"
#include "core/run_choices.h"
#include "core/run_events.h"
#include "core/settings_store.h"
#include "core/slider_control.h"
#include "core/speech_settings.h"
#include "core/voice_list.h"

namespace talvorin {

class ChildRegistry;
class ListReorder;
class SpeechEngine;
class SpeechSlider;

// A conversion refused before any work (no such voice, no encoder, no
// presentation found, two inputs that would become one result, ...): what
// is wrong, for the user.
class ConvertRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a run is started with, taken when it starts: the files in order and
// the choices.
struct RunRequest {
  std::vector<std::string> files;
  RunChoices choices;
};

// The session's busy state, held: while one lives the session is busy, and
// nothing else that needs the session to itself starts. Made by one atomic
// step (Session::HoldBusy), so two starts can never both win.
class BusyHold {
 public:
  BusyHold(BusyHold&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyHold& operator=(BusyHold&&) = delete;
  BusyHold(const BusyHold&) = delete;
  ~BusyHold() {
    if (flag_ != nullptr) flag_->store(false);
  }

 private:
  friend class Session;
  explicit BusyHold(std::atomic<bool>& flag) : flag_(&flag) {}
  std::atomic<bool>* flag_;
};

// A started run, which owns the run's thread: Cancel() stops the run,
// Wait() waits for its end. A handle let go of while its run goes on stops
// the run and waits for it; the session is busy until then. A handle must
// not outlive the session that started it.
class RunHandle {
 public:
  RunHandle();
  RunHandle(RunHandle&&) noexcept;
  RunHandle& operator=(RunHandle&&) noexcept;
  ~RunHandle();
  RunHandle(const RunHandle&) = delete;
  RunHandle& operator=(const RunHandle&) = delete;

  // Whether the handle holds a run (started, and not yet let go of).
  explicit operator bool() const { return state_ != nullptr; }
  // Stops the run: its children are killed, its unfinished output removed,
  // and it goes on to no further file; the files not reached are listed as
  // not converted. The steps that fail as it stops are not reported. The
  // run ends with RunFinished as usual. Safe from any thread while the
  // handle itself is neither moved nor let go of meanwhile.
  void Cancel() noexcept;
  // Waits until the run's thread has ended, and gives how the run ended.
  const RunSummary& Wait();

 private:
  friend class Session;
  struct State;
  explicit RunHandle(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Session {
 public:
  using EngineFactory = std::function<std::unique_ptr<SpeechEngine>()>;

  // `engine_factory` opens the speech engine; empty opens espeak-ng and Flite.
  explicit Session(EngineFactory engine_factory = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The registry of the session's children, for work started outside a
  // conversion run (`talvorin text`).
  ChildRegistry& Children() { return *children_; }
  // True while a conversion run, the rate test or a folder scan is busy: the
  // one answer to whether the program is busy, which the window's pointer
  // rules ask instead of looking at the pointer.
  bool Busy() const { return busy_.load() || scanning_folder_; }
  // Makes the session busy for as long as the hold lives; nothing while it
  // is busy already.
  std::optional<BusyHold> HoldBusy();
  // The open speech engine; null before the voice list was filled, or when
  // no engine could be opened.
  SpeechEngine* Engine() const { return engine_.get(); }
  // Takes effect at the next opening of the engine.
  void SetSpeechEngineFactory(EngineFactory factory) { engine_factory_ = std::move(factory); }
  // Opens the engine afresh (one at a time), except while a run or a rate
  // test speaks with the open one. Throws talvorin::Error without an engine.
  SpeechEngine& ReopenSpeechEngine();

  // Starts converting the request's files with its choices on a thread of
  // its own (the start button, `talvorin convert`), speaking with the open
  // engine: the run's events go to `listener`, from that thread, the last
  // one RunFinished; `listener` must live as long as the handle. An empty
  // handle, and nothing started, while busy.
  RunHandle Start(RunListener& listener, RunRequest request);

  // Plans the conversion `request` asks for (`talvorin convert`): opens
  // the voice, checks the pronunciation list, the encoder and the work
  // folder, finds the inputs (what the folder scans tell goes to
  // `notices`) and the place of each one's result, takes this shard's, and
  // tells which results can stand. Throws ConvertRefusal, or
  // talvorin::Error for a set-up that cannot be used.
  ConvertPlan PlanConversion(const ConvertRequest& request, Notices& notices);
  // Starts converting the inputs of `plan` whose results cannot stand: the
  // result folders made first (talvorin::Error when one cannot be), then
  // one run in this process, or job processes of this program (see
  // StartJobs, `display` hearing them) when more than one input may be
  // converted at once and `display` is given. An empty handle while busy.
  RunHandle StartConversion(RunListener& listener, BatchDisplay* display, const ConvertPlan& plan);

  // The set-up a run needs, checked before any work: the encoder found, the
  // work folder usable. Each throws talvorin::Error saying what is wrong.
  // The work folder's check gives what the user should be told about it
  // (see RunContext::Notice), empty for nothing.
  void CheckEncoder();
  std::string CheckWorkFolder() const;

  // Runs started on their own thread (StartConversion) work, with every
  // child they start, `niceness` steps below the program: the window keeps
  // its processor time for the user while a run fills every core.
  void SetRunNiceness(int niceness) { run_niceness_ = niceness; }

  // Every run of the session works in `folder` (a job of a batch is given
  // its own) instead of the user's work folder.
  void UseWorkFolder(std::string folder) { work_folder_ = std::move(folder); }

  // A job's command line as for RunJobBatch, given also the folder of the
  // conversions the batch kept for its jobs (empty: none).
  // The most job processes of a batch at once.
  static constexpr int kMaxParallelJobs = 32;
  // Legacy files read in this process look for LibreOffice's conversions
  // in `folder` first, and keep theirs there (a batch's jobs share the
  // conversions their batch made).
  static void UseKeptConversions(const std::string& folder);

  using BatchJobCommand = std::function<std::vector<std::string>(
      int entry, const std::string& job_folder, const std::string& kept_conversions)>;
  // Starts converting `sources` by job processes, `parallel` at a time,
  // each started as `command` says (see RunJobBatch), in a run folder of its
  // own inside the work folder (see RunFolder), on a thread of its own; the
  // batch ends with the closing message and RunFinished as a run does.
  // Cancelling it stops its jobs with SIGTERM and starts no more. An empty
  // handle while busy.
  RunHandle StartJobs(RunListener& listener, std::vector<std::string> sources, int parallel,
                      BatchJobCommand command, BatchDisplay& display);
  // For a program that ends in the middle of its work: no child starts any
  // more, every child of the session is killed (LibreOffice's as well as a
  // run's; a batch's jobs are told to stop with SIGTERM, and each removes
  // its own unfinished output), a run's unfinished output and the office
  // conversions' folders are removed. Called by the termination thread or
  // the window's close while the work's own thread is stopped somewhere in
  // it.
  void AbandonRun() noexcept;
  // Whether AbandonRun() was called: what ends after it was stopped, not
  // finished.
  bool Abandoned() const { return abandoned_.load(); }
  // Whether a run or a batch is going on.
  bool RunActive() const;

  // What reading texts tells its reader, file by file (`talvorin text`).
  class TextReader {
   public:
    virtual ~TextReader() = default;
    // The next piece of the current file's text, as it is read; a long text
    // is never held whole. May throw to stop the reading (anything but a
    // std::exception passes through it).
    virtual void Piece(std::string_view piece) = 0;
    // The file at `index` (0-based) has been read whole, or has failed for
    // `reason` (some of its text may have come already).
    virtual void FileRead(std::size_t index) = 0;
    virtual void FileFailed(std::size_t index, const std::string& reason) = 0;
    // What the user should be told about the file at `index` as it is read
    // (see ooxml::ReadOptions::notice), "Reading '<file>': <what>.".
    virtual void Notice(std::size_t /*index*/, const std::string& /*text*/) {}
  };
  // Reads the text of each of `files` in order, with each slide's speaker
  // notes after its text when `notes` is set. The legacy files share one
  // start of LibreOffice, in a work folder resolved when one needs it.
  void ReadTexts(const std::vector<std::string>& files, bool notes, TextReader& reader);

  // What a conversion would read, for ReadSpokenTexts.
  struct ScriptChoices {
    bool notes = false;
    int voice = 0;  // as OpenEngineForVoice gives it; kAutomaticVoice: each file's language
    std::optional<SlideSelection> slides;  // none: every slide
    bool skip_hidden = false;
    std::string pronunciation_list;  // a file's path; empty: none
  };
  // Reads each of `files` as a conversion with `choices` would and hands
  // `reader` its text as the voice is to get it: after the pronunciation
  // list and the pause markers, cleaned, one line a paragraph, pauses as
  // "[pause:N]" (see SpokenScriptLines), a blank line between slides. The
  // engine must be open (OpenEngineForVoice). Throws talvorin::Error when
  // the pronunciation list cannot be read.
  void ReadSpokenTexts(const std::vector<std::string>& files, const ScriptChoices& choices,
                       TextReader& reader);

  // The start-up check of the work folder (see CheckTempFolder), with the
  // folder resolved for it alone; what the user should be told about a
  // usable folder goes to `notices` as a warning.
  bool CheckTempFolder(Notices& notices);

  // Adds the files matching `pattern` in `folder` and every folder below it
  // to `list`; statements that fail are skipped without a report, the
  // folder collection's failures go to `notices`. Links to folders outside
  // the tree are followed only with `follow_links`.
  void AddFolderFiles(FileList& list, Notices& notices, const std::string& folder,
                      const std::string& pattern, bool follow_links = false);
  // "Add All PowerPoint Files In Folder": asks `prompt` for the extension
  // and `browser` for the folder, then scans it into the file list, telling
  // `hooks` (see FolderScanHooks); busy meanwhile. Failures go to `notices`.
  void AddAllFilesInFolder(Notices& notices, TextPrompt& prompt, SettingsStore& settings,
                           FolderBrowser& browser, RememberedFolders& folders,
                           const FolderScanHooks& hooks = {});

  // The voice list: filled from a freshly opened engine, and refreshed;
  // what the user is told goes to `notices`.
  bool FillVoiceList(Notices& notices, SettingsStore& settings, VoiceList& list, bool quiet);
  void RefreshVoiceList(Notices& notices, SettingsStore& settings, VoiceList& list);
  // The voices of a freshly opened engine. Throws talvorin::Error without one.
  const std::vector<VoiceInfo>& Voices();
  // Opens the engine with the voice `choice` names (see FindVoice) and gives
  // the voice's position in Engine()->Voices(); none when there is no such
  // voice. Only what the choice needs is opened (OpenSpeechEngineForVoice),
  // unless an engine factory was given; "auto" opens every engine and gives
  // kAutomaticVoice (each presentation spoken in its own language). Throws
  // talvorin::Error without an engine, and while busy (a run or the rate
  // test speaks with the open one).
  std::optional<int> OpenEngineForVoice(std::string_view choice);
  // From now on this session lists its voices in the same order under every
  // locale (the command line's indexes); else in the user's locale's order.
  void UseFixedVoiceOrder();
  // The user's own pronunciation list, used when none is named:
  // $XDG_CONFIG_HOME/talvorin/pronunciation.txt (~/.config without it);
  // empty when there is no such file.
  static std::string DefaultPronunciationList();
  // Reads the pronunciation list at `path` to check it: the problems of its
  // lines, one text each ("line 3: ..."). Throws talvorin::Error when the
  // file cannot be read.
  static std::vector<std::string> CheckPronunciationList(const std::string& path);
  // The voice at `index` (as OpenEngineForVoice gives it) of the open engine;
  // for kAutomaticVoice one named "auto".
  const VoiceInfo& OpenVoice(int index) const;

  // "Test Speed": speaks the test sentence with `speech` on a thread of its
  // own, busy meanwhile (an empty handle, and nothing spoken, while busy).
  // What the user is told goes to `notices`, and `finished` is called at
  // the end, both from that thread. It cannot be stopped: the handle's
  // Cancel() does nothing.
  RunHandle StartTestSpeed(Notices& notices, SpeechSettings speech,
                           std::function<void()> finished);
  // The two speech sliders: a change is refused while busy (the slider goes
  // back to its stored value), otherwise the caption follows and the value
  // is stored. `control` is the same for every change of one slider. The
  // refusal and failures go to `notices`.
  enum class Slider { kVolume, kRate };
  void SliderChanged(Slider slider, SliderControl& control, Notices& notices,
                     SettingsStore& settings);
  // "Volume Level = 100", "Speech Rate = -3".
  static std::string SliderCaption(Slider slider, int value);
  // "Add Voices": explains where voices come from in a question to
  // `question` and, on Yes, opens the search page through `open_address`.
  // Failures go to `notices`.
  static void AddVoices(Notices& notices, YesNoQuestion& question,
                        const std::function<void(const std::string&)>& open_address);
  // The voice list's change: stores the selected index.
  static void StoreVoiceChoice(SettingsStore& settings, int selected_index);

  // The file list the user builds (the window's list view shows it); a run
  // takes a copy of its entries when it starts.
  MemoryFileList& Files() { return files_; }
  // Double-click or the Delete key: removes the entry at `selected`
  // (1-based; 0 for none) unless busy.
  void RemoveSelectedEntry(int selected);
  // "Clear List", unless busy; a failure goes to `notices`.
  void ClearList(Notices& notices);
  // "Add PowerPoint Files": the files picked in `dialog`; what the user is
  // told goes to `notices`.
  void AddFiles(Notices& notices, FileOpenDialog& dialog);
  // Files and folders dropped on the list, in the order delivered. A
  // folder's scan reports to `notices` and calls `each_folder` as each of
  // its folders' turn comes (the window handles its events there).
  void DropFiles(Notices& notices, const std::vector<std::string>& paths,
                 const std::function<void()>& each_folder = {});
  // Files given when the program starts (a file manager's "Open with"):
  // added as dropped ones are, a relative path taken from the current folder.
  void OpenFiles(Notices& notices, const std::vector<std::string>& paths,
                 const std::function<void()>& each_folder = {});
  // The example presentations beside the program: recorded at the first
  // start, added by "Load Sample/Example Files".
  // Loading asks `question` whether to open the samples' folder; its
  // failures go to `notices`.
  void RecordSampleFiles(SettingsStore& settings, const std::string& program_folder);
  void LoadSampleFiles(Notices& notices, YesNoQuestion& question, SettingsStore& settings,
                       const std::string& program_folder, FolderOpener& opener);
  // Moving entries by dragging inside the list: a button goes down on it,
  // an entry is clicked (`selected`, 0 for none), the pointer moves over
  // row `hover` (0 over empty space) at `screen_y` on the screen, the
  // button is released. Moving returns true when two entries changed places;
  // it is not refused while busy.
  void PressOnList();
  void ClickOnEntry(int selected);
  bool MoveOverList(FileListView& view, int hover, int screen_y);
  void ReleaseOnList();
  // Whether a press on the list has armed a drag (the list must then
  // neither select nor scroll by itself).
  bool ReorderArmed() const;

 private:
  EngineFactory engine_factory_;
  std::string voice_order_locale_;  // empty: the user's locale
  std::atomic<bool> busy_{false};
  std::unique_ptr<ChildRegistry> children_;
  MemoryFileList files_;
  // The drag inside the list follows the rows that leave or join it.
  class ReorderFollower;
  std::unique_ptr<ListReorder> reorder_;
  std::unique_ptr<ReorderFollower> reorder_follower_;
  std::unique_ptr<SpeechSlider> sliders_[2];
  // Shared with the run that speaks with it.
  std::shared_ptr<SpeechEngine> engine_;
  // The run in progress, shared with whoever stops it from another thread
  // (the termination thread, the window's close): it lives until the last
  // of them lets go.
  struct ActiveRun;
  std::shared_ptr<ActiveRun> ActiveRunNow() const;
  void SetActiveRun(std::shared_ptr<ActiveRun> run);
  mutable std::mutex active_mutex_;
  std::shared_ptr<ActiveRun> active_run_;
  std::atomic<bool> batch_active_{false};
  std::atomic<bool> abandoned_{false};
  // The work folder of the batch going on (empty: none), for AbandonRun().
  void SetBatchFolder(std::string folder);
  std::string BatchFolder() const;
  // A batch's work on its thread (StartJobs); `stop` set stops it.
  RunSummary ConvertInJobs(RunListener& listener, const std::vector<std::string>& sources,
                           int parallel, const BatchJobCommand& command, BatchDisplay& display,
                           const std::atomic<bool>& stop);
  static void RemoveBatchJobFolders(const std::string& work_folder) noexcept;
  std::string batch_folder_;  // guarded by active_mutex_
  std::string work_folder_;  // empty: the user's work folder
  std::string encoder_path_;  // found by CheckEncoder(); the runs use it
  int run_niceness_ = 0;
  bool scanning_folder_ = false;
};

}  // namespace talvorin

// The one place where the program's work is started, by the window's
// handlers and by the command line alike. It owns what lives as long as the
// program: the run state with its busy flag, the registry of child
// processes, and the open speech engine.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "core/folder_browser.h"
#include "core/run_events.h"
#include "core/run_state.h"
#include "core/settings_store.h"
#include "core/ui_port.h"
#include "process/child_registry.h"
#include "conversion/conversion_run.h"
#include "conversion/job_batch.h"
#include "speech/speech_controls.h"
#include "speech/speech_engine.h"
#include "speech/voice_catalogue.h"

namespace talvorin {

class Session {
 public:
  using EngineFactory = std::function<std::unique_ptr<SpeechEngine>()>;

  // `engine_factory` opens the speech engine; empty opens espeak-ng and Flite.
  explicit Session(EngineFactory engine_factory = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  RunState& State() { return state_; }
  // The registry of the session's children, for work started outside a
  // conversion run (`talvorin text`).
  ChildRegistry& Children() { return children_; }
  // True while a conversion run, the rate test or a folder scan is busy: the
  // one answer to whether the program is busy, which the window's pointer
  // rules ask instead of looking at the pointer.
  bool Busy() const { return state_.is_saving || RunActive() || scanning_folder_; }
  // The open speech engine; null before the voice list was filled, or when
  // no engine could be opened.
  SpeechEngine* Engine() const { return engine_.get(); }
  // Takes effect at the next opening of the engine.
  void SetSpeechEngineFactory(EngineFactory factory) { engine_factory_ = std::move(factory); }
  // Opens the engine afresh (one at a time), except while a run or a rate
  // test speaks with the open one. Throws talvorin::Error without an engine.
  SpeechEngine& ReopenSpeechEngine();

  // Starts converting `files` with `choices` on a thread of its own (the
  // start button, `talvorin convert`): the run's events go to `listener`,
  // from that thread, the last one RunFinished. `choices` is read from that
  // thread while the run goes on, `listener` and `choices` must live until
  // the run has ended (WaitForConversion). `application_title` is the caption
  // of the run's messages. False, and nothing started, while busy.
  bool StartConversion(RunListener& listener, const RunChoices& choices,
                       std::vector<std::string> files, std::string application_title);
  // Waits until a started run's thread has ended. The files that produced no
  // MP3 are in NotConverted() afterwards.
  void WaitForConversion();
  // Stops a started run: its children are killed, its unfinished output is
  // removed, and it goes on to no further file or chunk; the files not
  // reached are listed as not converted. The run ends with RunFinished as
  // usual. Safe from any thread.
  void CancelConversion() noexcept;

  // The set-up a run needs, checked before any work: the encoder found, the
  // work folder usable. Each throws talvorin::Error saying what is wrong.
  void CheckEncoder() const;
  void CheckWorkFolder() const;

  // Runs started on their own thread (StartConversion) work, with every
  // child they start, `niceness` steps below the program: the window keeps
  // its processor time for the user while a run fills every core.
  void SetRunNiceness(int niceness) { run_niceness_ = niceness; }

  // Every run of the session works in `folder` (a job of a batch is given
  // its own) instead of the user's work folder.
  void UseWorkFolder(std::string folder) { work_folder_ = std::move(folder); }

  const std::vector<std::string>& NotConverted() const { return not_converted_; }
  // A job's command line as for RunJobBatch, given also the folder of the
  // conversions the batch kept for its jobs (empty: none).
  // The most job processes of a batch at once.
  static constexpr int kMaxParallelJobs = static_cast<int>(ChildRegistry::kCapacity);
  // Legacy files read in this process look for LibreOffice's conversions
  // in `folder` first, and keep theirs there (a batch's jobs share the
  // conversions their batch made).
  static void UseKeptConversions(const std::string& folder);

  using BatchJobCommand = std::function<std::vector<std::string>(
      int entry, const std::string& job_folder, const std::string& kept_conversions)>;
  // Converts `sources` by job processes, `parallel` at a time, each started
  // as `command` says (see RunJobBatch), while holding the work folder's
  // lock, and ends with the closing message through `ui` as a run does.
  // Returns at once while busy. The files that produced no MP3 are in
  // NotConverted() afterwards, in input order.
  void ConvertInJobs(UserInterface& ui, const std::vector<std::string>& sources, int parallel,
                     const BatchJobCommand& command, BatchDisplay& display);
  // For a program that ends in the middle of its work: no child starts any
  // more, every child of the session is killed (LibreOffice's as well as a
  // run's; a batch's jobs are told to stop with SIGTERM, and each removes
  // its own unfinished output), a run's unfinished output and the office
  // conversions' folders are removed. Called by the termination thread or
  // the window's close while the work's own thread is stopped somewhere in
  // it.
  void AbandonRun() noexcept;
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
  };
  // Reads the text of each of `files` in order, with each slide's speaker
  // notes after its text when `notes` is set. The legacy files share one
  // start of LibreOffice, in a work folder resolved when one needs it.
  void ReadTexts(const std::vector<std::string>& files, bool notes, TextReader& reader);

  // The start-up check of the work folder (see CheckTempFolder), with the
  // folder resolved for it alone.
  bool CheckTempFolder(UserInterface& ui);

  // Adds the files matching `pattern` in `folder` and every folder below it
  // to `ui`'s file list; statements that fail are skipped without a report.
  void AddFolderFiles(UserInterface& ui, const std::string& folder, const std::string& pattern);
  // "Add All PowerPoint Files In Folder": asks for the extension and the
  // folder, then scans it; busy meanwhile.
  void AddAllFilesInFolder(UserInterface& ui, SettingsStore& settings, FolderBrowser& browser,
                           RememberedFolders& folders);

  // The voice list: filled from a freshly opened engine, and refreshed.
  bool FillVoiceList(UserInterface& ui, SettingsStore& settings, VoiceList& list, bool quiet);
  void RefreshVoiceList(UserInterface& ui, SettingsStore& settings, VoiceList& list);
  // The voices of a freshly opened engine. Throws talvorin::Error without one.
  const std::vector<VoiceInfo>& Voices();
  // Opens the engine with the voice `choice` names (see FindVoice) and gives
  // the voice's position in Engine()->Voices(); none when there is no such
  // voice. Only what the choice needs is opened (OpenSpeechEngineForVoice),
  // unless an engine factory was given. Throws talvorin::Error without an
  // engine.
  std::optional<int> OpenEngineForVoice(std::string_view choice);

  // "Test Speed" with the settings `current` gives when it speaks.
  void TestSpeed(UserInterface& ui, const std::function<SpeechSettings()>& current);
  // A speech slider's change, refused while busy.
  void SliderChanged(SpeechSlider& slider, UserInterface& ui, SettingsStore& settings);

 private:
  EngineFactory engine_factory_;
  RunState state_;
  ChildRegistry children_;
  std::unique_ptr<SpeechEngine> engine_;
  // The run in progress, shared with whoever stops it from another thread
  // (the termination thread, the window's close): it lives until the last
  // of them lets go.
  struct ActiveRun;
  std::shared_ptr<ActiveRun> ActiveRunNow() const;
  void SetActiveRun(std::shared_ptr<ActiveRun> run);
  mutable std::mutex active_mutex_;
  std::shared_ptr<ActiveRun> active_run_;
  std::thread run_thread_;
  std::atomic<bool> thread_running_{false};
  std::atomic<bool> batch_active_{false};
  std::vector<std::string> not_converted_;
  std::string work_folder_;  // empty: the user's work folder
  int run_niceness_ = 0;
  bool scanning_folder_ = false;
};

}  // namespace talvorin

// The conversion run: walks the file list and turns every listed
// presentation into one MP3 file named after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/lexicon.h"
#include "audio/encoding.h"
#include "core/run_choices.h"
#include "core/run_events.h"
#include "core/error_report.h"
#include "core/run_state.h"
#include "conversion/work_meter.h"
#include "process/child_process.h"

namespace talvorin {

class ChildRegistry;
class LegacyConversions;
class SpeechEngine;

class ConversionRun {
 public:
  // Converts `files` (in order) with `choices`, speaking with `engine` (null
  // when no engine could be opened); the run keeps its own copies of them
  // and its share of the engine. `listener` hears every event and
  // `children` registers the run's children: whoever makes the run keeps
  // those two alive until Run() returns.
  ConversionRun(RunListener& listener, std::vector<std::string> files,
                std::shared_ptr<SpeechEngine> engine, RunChoices choices,
                ChildRegistry& children);

  // The run works in `folder` (already made private by its owner) instead
  // of the user's work folder.
  void UseWorkFolder(std::string folder) { work_folder_ = std::move(folder); }
  // The run encodes with the encoder at `path`, found by its owner already.
  void UseEncoder(std::string path) { found_encoder_ = std::move(path); }
  // For tests: called as each numbered statement of the run starts; what it
  // throws makes that statement fail.
  using StepHook = std::function<void(std::string_view location, int step)>;
  void OnStep(StepHook hook) { notices_.on_step = std::move(hook); }

  // Converts every listed file; ends with RunFinished, whatever happened.
  void Run();

  // Paths of the entries of the run that produced no result.
  const std::vector<std::string>& NotConverted() const { return not_converted_; }
  // Paths of the entries whose result was made with some of their text left
  // out (the engine could not speak it).
  const std::vector<std::string>& PartsLeftOut() const { return parts_left_out_; }
  // Whether the run got past the empty-list and folder checks.
  bool Started() const { return started_; }

  // For a program that ends in the middle of a run: kills the run's child
  // processes and removes its unfinished output file and its audio work
  // files. Called from another thread while the run goes on (never from a
  // signal handler: it takes a lock held only briefly, and allocates).
  void Abandon() noexcept;
  // Removes the run's audio work files again (what the run wrote after
  // Abandon() removed them, before the program ended).
  void RemoveWorkAudio() noexcept;
  // Stops the run from another thread: its children are killed and it goes
  // on to no further chunk or file; the files it did not finish are listed
  // as not converted, their unfinished output removed as after a failure.
  // The failures the stop causes are not reported.
  void Cancel() noexcept;

 private:
  // Where the run's numbered steps report: to the listener, unless the run
  // was stopped.
  class RunNotices : public Notices {
   public:
    RunNotices(RunListener& listener, const std::atomic<bool>& cancelled)
        : listener_(listener), cancelled_(cancelled) {}
    void Notify(const RunNotice& notice) override { listener_.Notice(notice); }
    void StepStarting(std::string_view location, int step) override {
      if (on_step) on_step(location, step);
    }
    bool ShowsErrorReports() const override { return !cancelled_.load(); }
    StepHook on_step;

   private:
    RunListener& listener_;
    const std::atomic<bool>& cancelled_;
  };

  void ConvertAll(Procedure& proc, int reports_before);
  void ConvertEntry(Procedure& proc, int i);
  // Reads the pronunciation list the choices name, telling the user of
  // lines it skips; one that cannot be read is told and not used.
  void LoadPronunciationList();
  // The speech choices for the file being converted, as they were when it
  // started: the automatic voice is the one chosen for its language.
  SpeechSettings FileSpeech() const;
  // Whether the result holds anything yet.
  static bool HasContent(const PendingOutput& pending);
  // A notice of `kind` to the listener.
  void Tell(NoticeKind kind, std::string text);
  // The phase of file `i`, and its progress at the start of it.
  void Phase(int i, RunPhase phase);
  // The current file's progress, when it is due (or `always`).
  void TellProgress(bool always = false);
  // What a step of `kind` tells of its work (done of total units): measured,
  // and told when due.
  std::function<void(std::uint64_t, std::uint64_t)> Measure(Work kind);
  // What the run tells at its end, and in its closing message.
  RunSummary Summary(int reports_before) const;
  void ArmAbandon(const std::string& temp_path) noexcept;
  // The run folder's descriptor for another thread's Abandon(), from the
  // making of the run folder until just before its lock is let go (-1
  // otherwise).
  void SetWorkFd(int fd) noexcept;
  void DisarmAbandon() noexcept;

  RunListener& listener_;
  const std::vector<std::string> files_;
  const std::shared_ptr<SpeechEngine> engine_owner_;
  SpeechEngine* const engine_;  // null when no speech engine could be opened
  const RunChoices choices_;
  ChildRegistry& children_;
  std::atomic<bool> cancelled_{false};
  RunNotices notices_{listener_, cancelled_};
  // The legacy presentations of the run share LibreOffice's start.
  LegacyConversions* office_ = nullptr;
  Lexicon lexicon_;  // the run's pronunciation list (empty: none)
  std::string lexicon_path_;  // the list the run was given, as its results record it
  std::optional<int> file_voice_;  // the automatic voice's choice for this file
  std::string work_folder_;  // empty: the user's work folder
  std::string found_encoder_;  // empty: the run looks for it
  RunContext context_;
  // The run's own folder inside the work folder, held by its descriptor once
  // it is made and locked: every work file is named relative to it.
  FolderRef work_{-1, {}};
  Encoder encoder_;
  WorkMeter meter_;
  int current_file_ = 0;
  RunPhase phase_ = RunPhase::kReading;
  std::vector<std::string> not_converted_;
  std::vector<std::string> parts_left_out_;
  // How many of the last entries of not_converted_ a stop left unfinished.
  std::ptrdiff_t stopped_count_ = 0;
  std::vector<std::string> without_text_;  // not converted: nothing to say
  bool started_ = false;
  // The unfinished output that Abandon() removes, kept where another thread
  // reads it without allocating; written and read under abandon_mutex_.
  std::mutex abandon_mutex_;
  bool abandon_armed_ = false;
  char abandon_path_[4096] = {};
  std::mutex work_fd_mutex_;
  int work_fd_ = -1;
};

// The title a result's tag carries: the presentation's own `title` when it
// holds more than white space, else the file name of `source` without its
// extension.
std::string ResultTitle(const std::string& title, const std::string& source);
// The closing message: "Done." and, when some files produced no MP3, the
// list of them, then of those a stop left unfinished (`stopped`), then of
// those made with parts left out, then how many error reports were made. A
// file among `without_text` is listed with the reason "no text to speak".
std::string DoneMessage(const std::vector<std::string>& not_converted,
                        const std::vector<std::string>& parts_left_out = {},
                        const std::vector<std::string>& stopped = {}, int error_reports = 0,
                        const std::vector<std::string>& without_text = {});

// Why a file whose slides hold nothing to say is not converted.
inline constexpr char kNoTextReason[] = "no text to speak";
// What the user is told once for a file where characters of another script
// were left out for `voice` (as the voice list shows it): on which of its
// `slides`, at most 20 named.
std::string DroppedLettersMessage(const std::string& source, const std::string& voice,
                                  const std::vector<int>& slides);

}  // namespace talvorin

// The conversion run: walks the file list and turns every listed
// presentation into one MP3 file named after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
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
#include "core/run_state.h"
#include "core/ui_port.h"
#include "process/child_process.h"

namespace talvorin {

class ChildRegistry;
class LegacyConversions;
class Procedure;
class SpeechEngine;

class ConversionRun {
 public:
  // `listener` (may be null) hears the run's typed events; what the run
  // shows goes through `ui` as well.
  ConversionRun(UserInterface& ui, RunState& state, SpeechEngine* engine,
                const RunChoices& choices, ChildRegistry& children,
                RunListener* listener = nullptr)
      : ui_(ui),
        state_(state),
        engine_(engine),
        choices_(choices),
        children_(children),
        listener_(listener != nullptr ? *listener : no_listener_) {}

  // The run works in `folder` (already made private by its owner) instead
  // of the user's work folder.
  void UseWorkFolder(std::string folder) { work_folder_ = std::move(folder); }

  // Converts every listed file. Returns at once while a run is busy;
  // otherwise ends with RunFinished, whatever happened.
  void Run();

  // Paths of the entries of the last run that produced no MP3 file.
  const std::vector<std::string>& NotConverted() const { return not_converted_; }
  // Paths of the entries of the last run whose MP3 file was made with some
  // of their text left out (the engine could not speak it).
  const std::vector<std::string>& PartsLeftOut() const { return parts_left_out_; }
  // Whether the last click got past the empty-list and folder checks.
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
  void Cancel() noexcept;

 private:
  // `reports_before`: the error reports shown before the run began.
  void ConvertAll(Procedure& proc, int reports_before);
  void ConvertEntry(Procedure& proc, int i);
  // Puts the pointer and the progress bar back.
  void EndRun(Procedure& proc);
  // Reads the pronunciation list the choices name, telling the user of
  // lines it skips; one that cannot be read is told and not used.
  void LoadPronunciationList();
  // The speech choices for the file being converted: the automatic voice
  // is the one chosen for its language.
  SpeechSettings FileSpeech() const;
  // Whether the result holds anything yet.
  static bool HasContent(const PendingOutput& pending);
  // The bar's value as file `i` has `halves_done` of its `halves` (each
  // chunk spoken, then encoded) behind it.
  void ShowChunkProgress(int i, int halves_done, int halves);
  void ProgressTextA(const std::string& source);
  void ProgressTextB(int i);
  void Tick() { ++state_.progress_tick; }
  void ArmAbandon(const std::string& temp_path) noexcept;
  // The run folder's descriptor for another thread's Abandon(), from the
  // making of the run folder until just before its lock is let go (-1
  // otherwise).
  void SetWorkFd(int fd) noexcept;
  void DisarmAbandon() noexcept;

  UserInterface& ui_;
  RunState& state_;
  RunListener no_listener_;
  SpeechEngine* engine_;  // null when no speech engine could be opened
  const RunChoices& choices_;
  ChildRegistry& children_;
  RunListener& listener_;
  // The legacy presentations of the run share LibreOffice's start.
  LegacyConversions* office_ = nullptr;
  Lexicon lexicon_;  // the run's pronunciation list (empty: none)
  std::string lexicon_path_;  // the list the run was given, as its results record it
  std::optional<int> file_voice_;  // the automatic voice's choice for this file
  std::string work_folder_;  // empty: the user's work folder
  RunContext context_;
  // The run's own folder inside the work folder, held by its descriptor once
  // it is made and locked: every work file is named relative to it.
  FolderRef work_{-1, {}};
  Encoder encoder_;
  std::vector<std::string> not_converted_;
  std::vector<std::string> parts_left_out_;
  // How many of the last entries of not_converted_ a stop left unfinished.
  std::ptrdiff_t stopped_count_ = 0;
  std::vector<std::string> without_text_;  // not converted: nothing to say
  bool started_ = false;
  std::atomic<bool> cancelled_{false};
  // The unfinished output that Abandon() removes, kept where a signal
  // handler can read it without allocating.
  std::atomic<bool> abandon_armed_{false};
  std::mutex work_fd_mutex_;
  int work_fd_ = -1;
  char abandon_path_[4096] = {};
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
// The progress bar's value (0..100) while file `file` of `count` has
// `fraction` (0..1) of its work behind it. Throws talvorin::Error for an
// empty list.
int FileProgressValue(int file, double fraction, int count);

// Why a file whose slides hold nothing to say is not converted.
inline constexpr char kNoTextReason[] = "no text to speak";
// What the user is told once for a file where characters of another script
// were left out for `voice` (as the voice list shows it): on which of its
// `slides`, at most 20 named.
std::string DroppedLettersMessage(const std::string& source, const std::string& voice,
                                  const std::vector<int>& slides);

}  // namespace talvorin

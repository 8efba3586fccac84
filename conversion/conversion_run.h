// The conversion run: walks the file list and turns every listed
// presentation into one MP3 file named after it.
#pragma once

#include <atomic>
#include <map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "audio/encoding.h"
#include "core/run_events.h"
#include "core/run_state.h"
#include "core/ui_port.h"
#include "process/child_process.h"
#include "speech/speech_settings.h"

namespace talvorin {

class ChildRegistry;
class LegacyConversions;
class Procedure;
class SpeechEngine;

// Where a run puts each result: into the output folder, beside the
// presentation, or (neither chosen) into the presentation's folder in its
// short form.
enum class SaveOption { kNone, kOutputFolder, kBesideSource };

// What the run reads, when it reaches each file and chunk, from whoever
// started it: the window reads its controls afresh each time, the command
// line gives fixed values.
class RunChoices {
 public:
  virtual ~RunChoices() = default;
  virtual SaveOption Save() const = 0;
  // The output folder as typed; used with SaveOption::kOutputFolder.
  virtual std::string OutputFolderText() const = 0;
  // Voice, volume and rate.
  virtual SpeechSettings Speech() const = 0;
  // Whether each slide's speaker notes are spoken after its text.
  virtual bool Notes() const = 0;
  // The folder for the result of `source` with SaveOption::kOutputFolder:
  // the output folder as typed, unless the front end places results in
  // sub-folders of it.
  virtual std::string OutputFolderFor(const std::string& /*source*/) const {
    return OutputFolderText();
  }
  // How many encoders may share one WAV file's audio (see EncodeInPieces):
  // one per processor unless the front end runs several files at once.
  virtual int EncoderPieces() const { return UsableCores(); }
};

// Choices that stay the same for the whole run.
class FixedRunChoices : public RunChoices {
 public:
  FixedRunChoices(SaveOption save, std::string output_folder, SpeechSettings speech,
                  bool notes = false)
      : save_(save), output_folder_(std::move(output_folder)), speech_(speech), notes_(notes) {}
  SaveOption Save() const override { return save_; }
  std::string OutputFolderText() const override { return output_folder_; }
  SpeechSettings Speech() const override { return speech_; }
  bool Notes() const override { return notes_; }
  std::string OutputFolderFor(const std::string& source) const override {
    const auto it = folder_of_source_.find(source);
    return it != folder_of_source_.end() ? it->second : output_folder_;
  }
  int EncoderPieces() const override { return pieces_ > 0 ? pieces_ : RunChoices::EncoderPieces(); }
  void SetEncoderPieces(int pieces) { pieces_ = pieces; }
  // The result of `source` goes into `folder` instead of the output folder.
  void PlaceIn(const std::string& source, std::string folder) {
    folder_of_source_[source] = std::move(folder);
  }

 private:
  SaveOption save_;
  std::string output_folder_;
  SpeechSettings speech_;
  bool notes_;
  std::map<std::string, std::string> folder_of_source_;
  int pieces_ = 0;  // 0: the default
};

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
  // Whether the last click got past the empty-list and folder checks.
  bool Started() const { return started_; }

  // For a program that ends in the middle of a run: kills the run's child
  // processes and removes its unfinished output file. Async-signal-safe.
  void Abandon() noexcept;
  // Stops the run from another thread: its children are killed and it goes
  // on to no further chunk or file; the files it did not finish are listed
  // as not converted, their unfinished output removed as after a failure.
  void Cancel() noexcept;
  bool Cancelled() const noexcept { return cancelled_.load(); }

 private:
  void ConvertAll(Procedure& proc);
  void ConvertEntry(Procedure& proc, int i);
  // Puts the pointer and the progress bar back.
  void EndRun(Procedure& proc);
  // Whether the result holds anything yet.
  static bool HasContent(const PendingOutput& pending);
  void ProgressTextA(const std::string& source);
  void ProgressTextB(int i);
  void Tick() { ++state_.progress_tick; }
  void ArmAbandon(const std::string& temp_path) noexcept;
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
  std::string work_folder_;  // empty: the user's work folder
  RunContext context_;
  // The run's work folder, held by its descriptor once it is locked: every
  // work file is named relative to it.
  FolderRef work_{-1, {}};
  Encoder encoder_;
  std::vector<std::string> not_converted_;
  bool started_ = false;
  std::atomic<bool> cancelled_{false};
  // The unfinished output that Abandon() removes, kept where a signal
  // handler can read it without allocating.
  std::atomic<bool> abandon_armed_{false};
  char abandon_path_[4096] = {};
};

// The title a result's tag carries: the presentation's own `title` when it
// holds more than white space, else the file name of `source` without its
// extension.
std::string ResultTitle(const std::string& title, const std::string& source);
// The closing message: "Done." and, when some files produced no MP3,
// the list of them.
std::string DoneMessage(const std::vector<std::string>& not_converted);

}  // namespace talvorin

// The conversion run: walks the file list and turns every listed
// presentation into one MP3 file named after it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/ui_port.h"
#include "core/run_state.h"
#include "speech/speech_settings.h"

namespace talvorin {

class ChildRegistry;
class Procedure;
class SpeechEngine;

// What the run reads from the window when it reaches each file and chunk.
class RunChoices {
 public:
  virtual ~RunChoices() = default;
  // "Save in this folder" and "Save in the same folder as the presentation".
  virtual bool Option1Selected() const = 0;
  virtual bool Option2Selected() const = 0;
  // The output folder typed in the text box.
  virtual std::string OutputFolderText() const = 0;
  // Voice, volume and rate as the controls show them now.
  virtual SpeechSettings Speech() const = 0;
};

// Where the encoder program comes from: the bytes of `lame` found on PATH.
// Throws talvorin::Error when there is none.
std::vector<unsigned char> LoadEncoderBytes();

class ConversionRun {
 public:
  ConversionRun(UserInterface& ui, RunState& state, SpeechEngine* engine,
                const RunChoices& choices, ChildRegistry& children)
      : ui_(ui), state_(state), engine_(engine), choices_(choices), children_(children) {}

  // The start button's handler. Returns at once while a run is busy.
  void PushButton1_Click();

  // Paths of the entries of the last run that produced no MP3 file.
  const std::vector<std::string>& NotConverted() const { return not_converted_; }
  // Whether the last click got past the empty-list and folder checks.
  bool Started() const { return started_; }

  // For a program that ends in the middle of a run: kills the run's child
  // processes and removes its unfinished output file. Async-signal-safe.
  void Abandon() noexcept;

 private:
  void ConvertEntry(Procedure& proc, int i);
  void ProgressTextA(const std::string& source);
  void ProgressTextB(int i);
  void Tick() { ++state_.progress_tick; }
  void ArmAbandon(const std::string& temp_path) noexcept;
  void DisarmAbandon() noexcept;

  UserInterface& ui_;
  RunState& state_;
  SpeechEngine* engine_;  // null when no speech engine could be opened
  const RunChoices& choices_;
  ChildRegistry& children_;
  std::vector<std::string> not_converted_;
  bool started_ = false;
  // The unfinished output that Abandon() removes, kept where a signal
  // handler can read it without allocating.
  std::atomic<bool> abandon_armed_{false};
  char abandon_path_[4096] = {};
};

// The closing message: "Done." and, when some files produced no MP3,
// the list of them.
std::string DoneMessage(const std::vector<std::string>& not_converted);

}  // namespace talvorin

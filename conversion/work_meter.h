// How far a run's current file is and how long the run has left, measured
// in the work done: the characters spoken and the samples encoded, each
// weighed by the speed at which this run does that kind of work. A chunk's
// audio is levelled and encoded piece by piece while it is spoken; what is
// left of it once speech ends is encoded after it, and only that counts as
// encoding's work (the share done alongside speech is measured too). Speeds
// start from rough values for an ordinary machine and are measured as the
// work goes on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/run_events.h"

namespace talvorin {

// The kinds of work a file's conversion is made of, and their units.
enum class Work {
  kSpeaking,  // bytes of the text spoken
  kEncoding,  // samples levelled and encoded after the speech
};

class WorkMeter {
 public:
  // Seconds on a steady clock; tests give their own.
  using Clock = std::function<double()>;
  explicit WorkMeter(Clock clock = {});

  // The run encodes a file's audio with up to `encoders` encoders at once.
  void UseEncoders(int encoders);
  // A run of `file_count` files starts.
  void StartRun(int file_count);
  // File `index` (1-based) starts.
  void StartFile(int index);
  // Its text to speak is known: `text_bytes` in all.
  void FileText(std::uint64_t text_bytes) { text_bytes_ = text_bytes; }
  // A step of `kind` starts (a chunk's speech or what is left to encode
  // after it), of `units` in all, over `covers` of the file's text
  // (speaking, in bytes) or audio (encoding, in samples); 0: as many as
  // `units`.
  void StartStep(Work kind, std::uint64_t units, std::uint64_t covers = 0);
  // The current step has `done` of its units behind it.
  void Advance(std::uint64_t done);
  // The step of `kind` has `done` of `total` units behind it: the current
  // step, its units now known better, or one that starts now.
  void Report(Work kind, std::uint64_t done, std::uint64_t total);
  // The current step is over (whatever it did not report is taken as done).
  void FinishStep();
  // The audio of the text spoken so far in this file: `samples` for
  // `text_bytes` of its text (to tell the length of what is still to come).
  void Spoken(std::uint64_t text_bytes, std::uint64_t samples);
  // While the current chunk is spoken: `samples` of its audio are written
  // so far, `encoded` of them encoded alongside already.
  void SpeakingAlongside(std::uint64_t samples, std::uint64_t encoded);
  // While a chunk was spoken, `encoded` of its `samples` of audio were
  // encoded alongside.
  void EncodedAlongside(std::uint64_t encoded, std::uint64_t samples);
  // The current file has ended.
  void FinishFile();

  // How far the current file is, in milliseconds of work, and the run's
  // seconds left; within a file neither `done` nor done / total goes back.
  FileProgress Now(RunPhase phase);
  // Whether enough time has passed since the last Now() to tell again.
  bool Due() const;

 private:
  struct Speed {
    double units = 0;    // measured units
    double seconds = 0;  // in that many seconds
    double prior = 1;    // units a second before anything is measured
  };
  // The speed of `kind`: what its finished steps and the current one have
  // done in the time they took.
  double PerSecond(Work kind) const;
  double Seconds() const;
  // The current file's work (done and in all) in seconds at today's speeds.
  double DoneSeconds() const;
  double TotalSeconds() const;
  double AudioSamples() const;
  // The share of a chunk's audio encoded while it is spoken, as measured in
  // the run.
  double AlongsideShare() const;

  Clock clock_;
  std::array<Speed, 2> speeds_;
  int file_count_ = 0;
  int index_ = 0;
  int files_finished_ = 0;
  double run_started_ = 0;
  double files_seconds_ = 0;  // the finished files' time
  double file_started_ = 0;
  std::uint64_t text_bytes_ = 0;
  // Of the file: units of each kind done in finished steps, and the text or
  // audio their steps (the current one too) cover.
  std::array<double, 2> finished_{};
  std::array<double, 2> covered_{};
  // Of the run: samples encoded alongside speech, of the samples spoken.
  double alongside_encoded_ = 0;
  double alongside_samples_ = 0;
  // Of the chunk being spoken.
  double live_encoded_ = 0;
  double live_samples_ = 0;
  double step_covers_ = 0;
  // The current step.
  bool in_step_ = false;
  Work step_kind_ = Work::kSpeaking;
  double step_units_ = 0;
  double step_done_ = 0;
  double step_started_ = 0;
  // The audio the text gives: measured samples per byte of text.
  double spoken_bytes_ = 0;
  double spoken_samples_ = 0;
  double file_spoken_bytes_ = 0;
  double file_spoken_samples_ = 0;
  double last_done_ = 0;
  double last_share_ = 0;
  double last_told_ = -1;
};

}  // namespace talvorin

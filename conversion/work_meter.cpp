#include "conversion/work_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace talvorin {
namespace {

// Rough speeds of an ordinary machine, until the run has measured its own:
// text spoken (bytes a second, with encoding alongside) and audio levelled
// and encoded (samples a second by one encoder; the pieces of a file are
// encoded side by side).
constexpr double kSpeakingPrior = 10000;
constexpr double kEncodingPriorPerEncoder = 3.5e6;
// The share of a chunk's audio encoded while it is spoken, until the run
// has measured it.
constexpr double kAlongsidePrior = 0.25;
// The samples of a chunk being spoken whose share encoded alongside weighs
// as much as what was known before it.
constexpr double kAlongsideSettles = 4e6;
// Samples of speech per byte of text (about 15 characters a second) until
// the file's own speech tells.
constexpr double kSamplesPerBytePrior = 22050.0 / 15;
// The least measured time that counts as a speed.
constexpr double kLeastMeasured = 0.05;
// How often progress is told.
constexpr double kTellEvery = 0.2;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::size_t KindIndex(Work kind) { return static_cast<std::size_t>(kind); }

}  // namespace

double WorkMeter::PerSecond(Work kind) const {
  const Speed& speed = speeds_[KindIndex(kind)];
  double units = speed.units;
  double seconds = speed.seconds;
  if (in_step_ && step_kind_ == kind) {
    units += step_done_;
    seconds += std::max(0.0, Seconds() - step_started_);
  }
  return seconds >= kLeastMeasured && units > 0 ? units / seconds : speed.prior;
}

WorkMeter::WorkMeter(Clock clock) : clock_(clock ? std::move(clock) : Clock(SteadySeconds)) {
  speeds_[KindIndex(Work::kSpeaking)].prior = kSpeakingPrior;
  speeds_[KindIndex(Work::kEncoding)].prior = kEncodingPriorPerEncoder;
}

double WorkMeter::Seconds() const { return clock_(); }

void WorkMeter::UseEncoders(int encoders) {
  speeds_[KindIndex(Work::kEncoding)].prior = kEncodingPriorPerEncoder * std::max(1, encoders);
}

void WorkMeter::StartRun(int file_count) {
  file_count_ = file_count;
  files_finished_ = 0;
  files_seconds_ = 0;
  run_started_ = Seconds();
}

void WorkMeter::StartFile(int index) {
  index_ = index;
  file_started_ = Seconds();
  text_bytes_ = 0;
  finished_ = {};
  covered_ = {};
  in_step_ = false;
  file_spoken_bytes_ = 0;
  file_spoken_samples_ = 0;
  live_encoded_ = 0;
  live_samples_ = 0;
  last_done_ = 0;
  last_share_ = 0;
}

void WorkMeter::StartStep(Work kind, std::uint64_t units, std::uint64_t covers) {
  if (in_step_) FinishStep();
  step_covers_ = static_cast<double>(covers > 0 ? covers : units);
  covered_[KindIndex(kind)] += step_covers_;
  in_step_ = true;
  step_kind_ = kind;
  step_units_ = static_cast<double>(units);
  step_done_ = 0;
  step_started_ = Seconds();
}

void WorkMeter::Advance(std::uint64_t done) {
  if (!in_step_) return;
  step_done_ = std::min(std::max(static_cast<double>(done), step_done_),
                        std::max(step_units_, step_done_));
}

void WorkMeter::Report(Work kind, std::uint64_t done, std::uint64_t total) {
  if (!in_step_ || step_kind_ != kind) StartStep(kind, total);
  // Work told done stays done whatever total comes after it.
  step_units_ = std::max(step_done_, static_cast<double>(total));
  Advance(done);
}

void WorkMeter::FinishStep() {
  if (!in_step_) return;
  in_step_ = false;
  Speed& speed = speeds_[KindIndex(step_kind_)];
  speed.units += step_units_;
  speed.seconds += std::max(0.0, Seconds() - step_started_);
  finished_[KindIndex(step_kind_)] += step_units_;
}

void WorkMeter::SpeakingAlongside(std::uint64_t samples, std::uint64_t encoded) {
  live_samples_ = static_cast<double>(samples);
  live_encoded_ = static_cast<double>(std::min(encoded, samples));
}

void WorkMeter::EncodedAlongside(std::uint64_t encoded, std::uint64_t samples) {
  alongside_encoded_ += static_cast<double>(std::min(encoded, samples));
  alongside_samples_ += static_cast<double>(samples);
  live_encoded_ = 0;
  live_samples_ = 0;
}

double WorkMeter::AlongsideShare() const {
  const double known = alongside_samples_ > 0 ? alongside_encoded_ / alongside_samples_ : kAlongsidePrior;
  if (live_samples_ <= 0) return known;
  // The chunk being spoken tells more the further it is.
  const double weight = live_samples_ / (live_samples_ + kAlongsideSettles);
  return weight * (live_encoded_ / live_samples_) + (1 - weight) * known;
}

void WorkMeter::Spoken(std::uint64_t text_bytes, std::uint64_t samples) {
  spoken_bytes_ += static_cast<double>(text_bytes);
  spoken_samples_ += static_cast<double>(samples);
  file_spoken_bytes_ += static_cast<double>(text_bytes);
  file_spoken_samples_ += static_cast<double>(samples);
}

void WorkMeter::FinishFile() {
  if (in_step_) FinishStep();
  ++files_finished_;
  files_seconds_ += std::max(0.0, Seconds() - file_started_);
}

double WorkMeter::AudioSamples() const {
  const double per_byte =
      spoken_bytes_ > 0 && spoken_samples_ > 0 ? spoken_samples_ / spoken_bytes_ : kSamplesPerBytePrior;
  const double left = std::max(0.0, static_cast<double>(text_bytes_) - file_spoken_bytes_);
  return file_spoken_samples_ + left * per_byte;
}

double WorkMeter::DoneSeconds() const {
  double seconds = 0;
  for (std::size_t k = 0; k < speeds_.size(); ++k) {
    double units = finished_[k];
    if (in_step_ && KindIndex(step_kind_) == k) units += step_done_;
    seconds += units / PerSecond(static_cast<Work>(k));
  }
  return seconds;
}

double WorkMeter::TotalSeconds() const {
  // Each kind: its finished steps, the current one, and what no step has
  // reached yet (of the audio, only what is left once speech ends).
  const double audio = AudioSamples();
  const struct {
    Work kind;
    double whole;   // text or audio of the file
    double factor;  // units a byte or sample of it
  } kinds[] = {{Work::kSpeaking, static_cast<double>(text_bytes_), 1},
               {Work::kEncoding, audio, 1 - AlongsideShare()}};
  double seconds = 0;
  for (const auto& k : kinds) {
    const std::size_t at = KindIndex(k.kind);
    double units = finished_[at] + k.factor * std::max(0.0, k.whole - covered_[at]);
    if (in_step_ && step_kind_ == k.kind) units += step_units_;
    seconds += units / PerSecond(k.kind);
  }
  return seconds;
}

FileProgress WorkMeter::Now(RunPhase phase) {
  last_told_ = Seconds();
  // Neither the work done nor its share of the whole goes back: a total that
  // grows as a speed turns out slower holds the share where it was, and one
  // that shrinks below the work done already stops there.
  const double foreseen = TotalSeconds();
  const double done =
      std::max(last_done_, std::max(last_share_ * foreseen, std::min(DoneSeconds(), foreseen)));
  const double total = std::max(foreseen, done);
  last_done_ = done;
  last_share_ = total > 0 ? done / total : 0;
  FileProgress progress;
  progress.index = index_;
  progress.phase = phase;
  progress.done = static_cast<std::uint64_t>(std::llround(done * 1000));
  progress.total = std::max(progress.done, static_cast<std::uint64_t>(std::llround(total * 1000)));
  // This file's rest, and the files after it at the mean time of a file so
  // far (this one's as it is foreseen).
  const double file_left = std::max(0.0, total - done);
  const double file_seconds = std::max(0.0, last_told_ - file_started_) + file_left;
  const double mean = (files_seconds_ + file_seconds) / (files_finished_ + 1);
  const int files_after = std::max(0, file_count_ - index_);
  progress.seconds_left = file_left + files_after * mean;
  return progress;
}

bool WorkMeter::Due() const { return last_told_ < 0 || Seconds() - last_told_ >= kTellEvery; }

}  // namespace talvorin

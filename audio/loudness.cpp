#include "audio/loudness.h"

#include <functional>

#include <ebur128.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/piece_encoding.h"
#include "util/error.h"

namespace talvorin {
namespace {

constexpr std::size_t kBlockSamples = 64 * 1024;
// The limiter's gain reaches each peak over this time and leaves it over
// the same time again: short enough to be unheard on speech.
constexpr double kLimiterSeconds = 0.005;
// How close the levelled file must come to its loudness (LU).
constexpr double kLoudnessTolerance = 0.3;
constexpr int kMaxRounds = 6;

double DbToLinear(double db) { return std::pow(10.0, db / 20.0); }
double LinearToDb(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : -HUGE_VAL; }

// What a pass measures of the audio it makes. The true peak costs the most
// by far (every sample oversampled), so it is measured only where it
// decides something.
enum class Measure { kNothing, kLoudness, kLoudnessAndPeak };

struct Meter {
  Meter(int rate, bool true_peak)
      : state(ebur128_init(1, static_cast<unsigned long>(rate),
                           true_peak ? EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I)),
        peak(true_peak) {
    if (state == nullptr) throw Error("Cannot measure loudness at " + std::to_string(rate) + " Hz");
  }
  ~Meter() { ebur128_destroy(&state); }
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  void Add(std::span<const std::int16_t> samples) {
    if (!samples.empty()) ebur128_add_frames_short(state, samples.data(), samples.size());
  }
  Loudness Result() {
    Loudness l;
    if (ebur128_loudness_global(state, &l.integrated) != EBUR128_SUCCESS) l.integrated = -HUGE_VAL;
    double value = 0;
    if (!peak || ebur128_true_peak(state, 0, &value) != EBUR128_SUCCESS) value = 0;
    l.true_peak = peak ? LinearToDb(value) : -HUGE_VAL;
    return l;
  }

  ebur128_state* state;
  bool peak;
};

// Gain and limiting of one pass over the audio: every sample is multiplied
// by `gain`, then by the limiter's gain, which stays at or below
// ceiling / |sample| at every sample (and at 1 where no sample passes the
// ceiling). The limiter's gain is the moving average, over 2W + 1 samples,
// of the moving minimum, over 2W + 1 samples, of what each sample allows;
// every minimum that enters the average at a sample includes that sample's
// own allowance, so no sample passes the ceiling.
class Leveller {
 public:
  Leveller(int rate, double gain, double ceiling)
      : w_(std::max<std::size_t>(1, static_cast<std::size_t>(kLimiterSeconds * rate))),
        gain_(gain),
        ceiling_(ceiling * 32767.0) {}

  // The look-around the limiter needs on each side of a block.
  std::size_t Reach() const { return 2 * w_; }

  // Levels `count` samples that start at `first` in `window`, which holds
  // the audio's samples from `window_start`, into `out`; positions outside
  // the window lie outside the audio.
  void Level(const std::vector<std::int16_t>& window, std::uint64_t window_start,
             std::uint64_t first, std::size_t count, std::vector<std::int16_t>& out) {
    const std::size_t reach = Reach();
    // Allowances for [first - 2W, first + count + 2W).
    std::vector<double>& allow = allow_;
    allow.assign(count + 2 * reach, 1.0);
    for (std::size_t k = 0; k < allow.size(); ++k) {
      const std::int64_t at = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(reach) +
                              static_cast<std::int64_t>(k) - static_cast<std::int64_t>(window_start);
      if (at < 0 || at >= static_cast<std::int64_t>(window.size())) continue;
      const double level = std::abs(window[static_cast<std::size_t>(at)] * gain_);
      if (level > ceiling_) allow[k] = ceiling_ / level;
    }
    // Moving minimum over 2W + 1 allowances, for [first - W, first + count + W).
    const std::size_t span = 2 * w_ + 1;
    std::vector<double>& lowest = lowest_;
    lowest.assign(count + 2 * w_, 0.0);
    std::deque<std::size_t>& candidates = candidates_;
    candidates.clear();
    for (std::size_t k = 0; k < allow.size(); ++k) {
      while (!candidates.empty() && allow[candidates.back()] >= allow[k]) candidates.pop_back();
      candidates.push_back(k);
      if (candidates.front() + span <= k) candidates.pop_front();
      if (k + 1 >= span) lowest[k + 1 - span] = allow[candidates.front()];
    }
    // Moving average of those minima, for [first, first + count).
    out.resize(count);
    double sum = 0;
    for (std::size_t k = 0; k < span; ++k) sum += lowest[k];
    for (std::size_t n = 0; n < count; ++n) {
      if (n > 0) sum += lowest[n + span - 1] - lowest[n - 1];
      const std::int64_t at = static_cast<std::int64_t>(first + n) - static_cast<std::int64_t>(window_start);
      const double value = window[static_cast<std::size_t>(at)] * gain_ * std::min(1.0, sum / span);
      out[n] = static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
  }

  bool operator==(const Leveller& other) const {
    return w_ == other.w_ && gain_ == other.gain_ && ceiling_ == other.ceiling_;
  }

 private:
  std::size_t w_;
  double gain_;
  double ceiling_;
  // Kept from block to block: a pass allocates nothing per block.
  std::vector<double> allow_;
  std::vector<double> lowest_;
  std::deque<std::size_t> candidates_;
};

// One pass over the audio of `fd`, levelled by `leveller` when given (as it
// is otherwise), measured as `measure` says, and written back in place when
// `write`. `progress` is told the samples of each block as the block is
// done.
Loudness Pass(int fd, const WavAudio& audio, const std::string& path, Leveller* leveller,
              Measure measure, bool write, const std::function<void(std::uint64_t)>& progress) {
  std::optional<Meter> meter;
  if (measure != Measure::kNothing) meter.emplace(audio.rate, measure == Measure::kLoudnessAndPeak);
  const std::size_t reach = leveller != nullptr ? leveller->Reach() : 0;
  // The original samples just before the current block: written over by
  // the block before it, but still needed as look-around. The buffers are
  // kept from block to block.
  std::vector<std::int16_t> before;
  std::vector<std::int16_t> window;
  std::vector<std::int16_t> read;
  std::vector<unsigned char> raw;
  std::vector<std::int16_t> levelled;
  std::string bytes;
  for (std::uint64_t first = 0; first < audio.samples; first += kBlockSamples) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSamples, audio.samples - first));
    const std::size_t ahead =
        static_cast<std::size_t>(std::min<std::uint64_t>(count + reach, audio.samples - first));
    ReadSamplesInto(fd, audio, first, ahead, path, read, raw);
    if (read.size() < count) throw Error("Cannot read " + path + ": the audio ends early");
    window.assign(before.begin(), before.end());
    window.insert(window.end(), read.begin(), read.end());
    const std::uint64_t window_start = first - before.size();
    std::span<const std::int16_t> out(read.data(), count);
    if (leveller != nullptr) {
      leveller->Level(window, window_start, first, count, levelled);
      out = levelled;
    }
    if (meter) meter->Add(out);
    if (write) {
      bytes.assign(2 * count, '\0');
      for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(out[i]);
        bytes[2 * i] = static_cast<char>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(v >> 8);
      }
      const off_t offset = static_cast<off_t>(audio.data_offset + 2 * first);
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowSystemError("Cannot write", path, errno);
        done += static_cast<std::size_t>(n);
      }
    }
    const std::size_t end = static_cast<std::size_t>(first + count - window_start);
    const std::size_t keep = std::min(reach, end);
    before.assign(window.begin() + static_cast<std::ptrdiff_t>(end - keep),
                  window.begin() + static_cast<std::ptrdiff_t>(end));
    if (progress) progress(count);
  }
  return meter ? meter->Result() : Loudness{-HUGE_VAL, -HUGE_VAL};
}

}  // namespace

Loudness MeasureLoudness(std::span<const std::int16_t> samples, int rate) {
  Meter meter(rate, true);
  meter.Add(samples);
  return meter.Result();
}

double TargetLoudness(int volume) {
  return kTargetLoudness + LinearToDb(std::clamp(volume, 0, 100) / 100.0);
}

Loudness LevelSpeech(const FolderRef& folder, const std::string& wav_name, int volume,
                     const LevellingProgress& progress) {
  const std::optional<WavAudio> audio = ReadWavAudio(folder, wav_name);
  if (!audio || audio->samples == 0 || audio->rate <= 0) return {-HUGE_VAL, -HUGE_VAL};
  const std::string path = folder.PathOf(wav_name);
  const Fd fd = OpenIn(folder, wav_name, O_RDWR);
  // Passes over the audio: the measurement, trials until the level is
  // right (one at least), the writing, each weighed by its cost. The work
  // in all counts the trials started and one at least.
  const std::uint64_t samples = audio->samples;
  std::uint64_t trials = 0;
  std::uint64_t passed = 0;  // the work of the passes done
  std::uint64_t weight = 0;  // of each sample of the pass going on
  std::uint64_t done = 0;
  const auto total = [&] {
    const std::uint64_t planned =
        (kMeasuredSampleWork + std::max<std::uint64_t>(1, trials) * kTrialSampleWork +
         kWrittenSampleWork) * samples;
    return std::max(planned, passed + weight * samples);
  };
  const std::function<void(std::uint64_t)> block = [&](std::uint64_t read) {
    done += read * weight;
    if (progress) progress(done, total());
  };
  const auto pass = [&](Leveller* leveller, Measure measure, bool write) {
    weight = leveller == nullptr                             ? kMeasuredSampleWork
             : write && measure == Measure::kNothing ? kWrittenSampleWork
                                                             : kTrialSampleWork;
    if (leveller != nullptr && !write) ++trials;
    done = passed;
    const Loudness l = Pass(fd.get(), *audio, path, leveller, measure, write, block);
    passed += weight * samples;
    return l;
  };
  // The spoken audio's peak decides nothing: its loudness alone is measured.
  const Loudness spoken = pass(nullptr, Measure::kLoudness, false);
  if (volume <= 0 || !std::isfinite(spoken.integrated)) return spoken;

  const double target = TargetLoudness(volume);
  const double peak_limit = kTruePeakCeiling - kEncoderPeakMargin;
  double gain_db = std::min(kMaxGain, target - spoken.integrated);
  // The limiter holds the samples; the peaks between them may pass a little
  // higher, so its ceiling comes down until the true peak is below the limit.
  double ceiling_db = peak_limit;
  // The last trial's levelling and what it measured: written as it is
  // when it passed, without measuring it again.
  std::optional<Leveller> tried;
  Loudness measured;
  for (int round = 0; round < kMaxRounds; ++round) {
    tried.emplace(audio->rate, DbToLinear(gain_db), DbToLinear(ceiling_db));
    measured = pass(&*tried, Measure::kLoudnessAndPeak, false);
    const bool loud_enough = std::abs(measured.integrated - target) <= kLoudnessTolerance ||
                             (gain_db >= kMaxGain && measured.integrated < target);
    if (loud_enough && measured.true_peak <= peak_limit) break;
    if (measured.true_peak > peak_limit) ceiling_db -= measured.true_peak - peak_limit + 0.05;
    // Limiting takes some loudness away: the gain makes up for it.
    if (std::isfinite(measured.integrated)) {
      gain_db = std::min(kMaxGain, gain_db + target - measured.integrated);
    }
  }
  Leveller leveller(audio->rate, DbToLinear(gain_db), DbToLinear(ceiling_db));
  if (tried && leveller == *tried) {
    pass(&leveller, Measure::kNothing, true);
    return measured;
  }
  return pass(&leveller, Measure::kLoudnessAndPeak, true);
}

}  // namespace talvorin

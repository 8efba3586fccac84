#include "audio/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>

#include "util/error.h"

namespace talvorin {
namespace {

constexpr std::size_t kBlockSamples = 64 * 1024;
// The limiter's gain reaches each peak over this time and leaves it over
// the same time again: short enough to be unheard on speech.
constexpr double kLimiterSeconds = 0.005;
// How close the levelled audio must come to its loudness (LU).
constexpr double kLoudnessTolerance = 0.3;
// How far the true peak of speech at 22,050 Hz passes the highest sample
// as a rule (dB): the limiter's first ceiling lies that much below the
// limit.
constexpr double kInterSamplePeakMargin = 0.5;
constexpr int kMaxRounds = 6;
// How far (LU) a piece levelled with the gain of the piece before may miss
// its loudness and still be brought there from that gain.
constexpr double kRememberedGainReach = 1.0;
// The most a value between samples can pass the highest of the samples it
// is interpolated from, in libebur128's true-peak measurement (below
// 96 kHz: four phases of a 49-tap Hann-windowed sinc, the largest sum of a
// phase's coefficients' magnitudes being 1.864).
constexpr double kInterpolationGain = 1.87;
// Samples either side of a sample near the limit that are measured with
// it: the interpolation filter reaches 12 samples back, and the edges of
// each stretch measured stay clear of such samples by this much.
constexpr std::size_t kPeakReach = 16;

double DbToLinear(double db) { return std::pow(10.0, db / 20.0); }
double LinearToDb(double linear) { return linear > 0 ? 20.0 * std::log10(linear) : -HUGE_VAL; }

class Meter {
 public:
  Meter(int rate, int mode) : state_(ebur128_init(1, static_cast<unsigned long>(rate), mode)) {
    if (state_ == nullptr) throw Error("Cannot measure loudness at " + std::to_string(rate) + " Hz");
  }
  ~Meter() { ebur128_destroy(&state_); }
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  void Add(std::span<const std::int16_t> samples) {
    if (!samples.empty()) ebur128_add_frames_short(state_, samples.data(), samples.size());
  }
  double Integrated() {
    double value = 0;
    return ebur128_loudness_global(state_, &value) == EBUR128_SUCCESS ? value : -HUGE_VAL;
  }
  double TruePeak() {
    double value = 0;
    return ebur128_true_peak(state_, 0, &value) == EBUR128_SUCCESS ? LinearToDb(value) : -HUGE_VAL;
  }

 private:
  ebur128_state* state_;
};

double IntegratedLoudness(std::span<const std::int16_t> samples, int rate) {
  Meter meter(rate, EBUR128_MODE_I);
  meter.Add(samples);
  return meter.Integrated();
}

// Gain and limiting: every sample is multiplied by `gain`, then by the
// limiter's gain, which stays at or below ceiling / |sample| at every sample
// (and at 1 where no sample passes the ceiling). The limiter's gain is the
// moving average, over 2W + 1 samples, of the moving minimum, over 2W + 1
// samples, of what each sample allows; every minimum that enters the
// average at a sample includes that sample's own allowance, so no sample
// passes the ceiling.
class Leveller {
 public:
  Leveller(int rate, double gain, double ceiling)
      : w_(std::max<std::size_t>(1, static_cast<std::size_t>(kLimiterSeconds * rate))),
        gain_(gain),
        ceiling_(ceiling * 32767.0) {}

  // Levels `count` samples of `audio` from `first` into `out`; positions
  // outside `audio` lie outside the audio. Peaks are few: where no sample
  // near a stretch passes the ceiling, the gain alone applies.
  void Level(std::span<const std::int16_t> audio, std::size_t first, std::size_t count,
             std::int16_t* out) {
    constexpr std::size_t kStretch = 2048;
    const std::size_t reach = 2 * w_;
    for (std::size_t at = first; at < first + count; at += kStretch) {
      const std::size_t n = std::min(kStretch, first + count - at);
      const std::size_t from = at - std::min(at, reach);
      const std::size_t to = std::min(audio.size(), at + n + reach);
      int highest = 0;
      for (std::size_t i = from; i < to; ++i) {
        highest = std::max(highest, std::abs(static_cast<int>(audio[i])));
      }
      if (highest * gain_ <= ceiling_) {
        // No sample passes the ceiling, so none passes full scale either.
        const auto gain = static_cast<float>(gain_);
        for (std::size_t k = 0; k < n; ++k) {
          out[at - first + k] =
              static_cast<std::int16_t>(std::lrintf(static_cast<float>(audio[at + k]) * gain));
        }
      } else {
        Limit(audio, at, n, out + (at - first));
      }
    }
  }

 private:
  // Levels and limits `count` samples from `first` into `out`.
  void Limit(std::span<const std::int16_t> audio, std::size_t first, std::size_t count,
             std::int16_t* out) {
    const std::size_t reach = 2 * w_;
    // Allowances for [first - 2W, first + count + 2W).
    std::vector<double>& allow = allow_;
    allow.assign(count + 2 * reach, 1.0);
    for (std::size_t k = 0; k < allow.size(); ++k) {
      const std::int64_t at = static_cast<std::int64_t>(first) - static_cast<std::int64_t>(reach) +
                              static_cast<std::int64_t>(k);
      if (at < 0 || at >= static_cast<std::int64_t>(audio.size())) continue;
      const double level = std::abs(audio[static_cast<std::size_t>(at)] * gain_);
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
    double sum = 0;
    for (std::size_t k = 0; k < span; ++k) sum += lowest[k];
    for (std::size_t n = 0; n < count; ++n) {
      if (n > 0) sum += lowest[n + span - 1] - lowest[n - 1];
      out[n] = Rounded(audio[first + n] * gain_ * std::min(1.0, sum / span));
    }
  }

  static std::int16_t Rounded(double value) {
    return static_cast<std::int16_t>(std::lrint(std::clamp(value, -32768.0, 32767.0)));
  }

  std::size_t w_;
  double gain_;
  double ceiling_;
  // Kept from block to block: a pass allocates nothing per block.
  std::vector<double> allow_;
  std::vector<double> lowest_;
  std::deque<std::size_t> candidates_;
};

}  // namespace

Loudness MeasureLoudness(std::span<const std::int16_t> samples, int rate) {
  Meter meter(rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  meter.Add(samples);
  return {meter.Integrated(), samples.empty() ? -HUGE_VAL : meter.TruePeak()};
}

double TruePeakNear(std::span<const std::int16_t> samples, int rate, double limit_db) {
  // A value between samples passes the limit only where a sample within the
  // filter's reach passes limit / kInterpolationGain. The stretches around
  // such samples are measured, one after another; where one stretch meets
  // the next, the filter mixes samples below that level alone, whose values
  // stay at or below the limit, so they decide nothing.
  const double threshold = DbToLinear(limit_db) * 32768.0 / kInterpolationGain;
  Meter meter(rate, EBUR128_MODE_TRUE_PEAK);
  int highest = 0;
  std::size_t begin = 0;
  std::size_t end = 0;  // the stretch not yet measured: [begin, end)
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const int level = std::abs(static_cast<int>(samples[i]));
    highest = std::max(highest, level);
    if (level <= threshold) continue;
    const std::size_t from = i - std::min(i, kPeakReach);
    const std::size_t to = std::min(samples.size(), i + kPeakReach + 1);
    if (end > begin && from <= end) {
      end = to;
      continue;
    }
    meter.Add(samples.subspan(begin, end - begin));
    begin = from;
    end = to;
  }
  meter.Add(samples.subspan(begin, end - begin));
  // After the last sample the audio is silent: the filter's tail.
  if (end > begin && end == samples.size()) meter.Add(std::vector<std::int16_t>(kPeakReach, 0));
  return std::max(meter.TruePeak(), LinearToDb(highest / 32768.0));
}

double TargetLoudness(int volume) {
  return kTargetLoudness + LinearToDb(std::clamp(volume, 0, 100) / 100.0);
}

Loudness LevelSamples(std::vector<std::int16_t>& samples, int rate, int volume,
                      LevellingMemory& memory, std::vector<std::int16_t>& scratch) {
  if (samples.empty() || rate <= 0 || volume <= 0) return {-HUGE_VAL, -HUGE_VAL};
  const double target = TargetLoudness(volume);
  const double peak_limit = kTruePeakCeiling - kEncoderPeakMargin;
  const double first_ceiling = peak_limit - kInterSamplePeakMargin;
  // The same voice needs about the same gain from piece to piece: the
  // first piece is measured for it, the others start from the gain of the
  // piece before. The ceiling starts where the piece before needed it.
  const bool remembered = std::isfinite(memory.gain_db);
  double gain_db = memory.gain_db;
  double ceiling_db = first_ceiling - memory.ceiling_drop_db;
  // The gain the piece's own loudness asks for; false for silence.
  const auto measure_gain = [&] {
    const double spoken = IntegratedLoudness(samples, rate);
    if (!std::isfinite(spoken)) return false;
    gain_db = std::min(kMaxGain, target - spoken);
    ceiling_db = first_ceiling;
    return true;
  };
  if (!remembered && !measure_gain()) return {-HUGE_VAL, -HUGE_VAL};
  std::vector<std::int16_t>& out = scratch;
  out.resize(samples.size());
  Loudness levelled;
  for (int round = 0; round < kMaxRounds; ++round) {
    Leveller leveller(rate, DbToLinear(gain_db), DbToLinear(ceiling_db));
    for (std::size_t first = 0; first < samples.size(); first += kBlockSamples) {
      leveller.Level(samples, first, std::min(kBlockSamples, samples.size() - first), out.data() + first);
    }
    levelled = {IntegratedLoudness(out, rate), TruePeakNear(out, rate, peak_limit)};
    // A piece unlike the one before (or silence) is measured for its own
    // gain: far from its gain, the limiter would need many rounds.
    if (round == 0 && remembered &&
        !(std::abs(levelled.integrated - target) <= kRememberedGainReach)) {
      if (!measure_gain()) return {-HUGE_VAL, -HUGE_VAL};
      continue;
    }
    const bool loud_enough = std::abs(levelled.integrated - target) <= kLoudnessTolerance ||
                             (gain_db >= kMaxGain && levelled.integrated < target);
    if (loud_enough && levelled.true_peak <= peak_limit) break;
    // Lowering the ceiling lowers the true peak by less than as much: it
    // comes down by twice the excess.
    if (levelled.true_peak > peak_limit) ceiling_db -= 2 * (levelled.true_peak - peak_limit) + 0.05;
    if (std::isfinite(levelled.integrated)) {
      gain_db = std::min(kMaxGain, gain_db + target - levelled.integrated);
    }
  }
  // The next piece starts from the gain that would have hit the target
  // squarely: the pieces' misses do not add up.
  memory.gain_db = std::isfinite(levelled.integrated)
                       ? std::min(kMaxGain, gain_db + target - levelled.integrated)
                       : gain_db;
  memory.ceiling_drop_db = first_ceiling - ceiling_db;
  samples.swap(out);
  return levelled;
}

}  // namespace talvorin

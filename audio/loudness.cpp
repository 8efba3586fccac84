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
#include "util/files.h"
#include "util/scope_guard.h"

namespace talvorin {
namespace {

constexpr std::size_t kBlockSamples = 64 * 1024;
// The limiter's gain reaches each peak over this time and leaves it over
// the same time again: short enough to be unheard on speech.
constexpr double kLimiterSeconds = 0.005;
// How close the levelled file must come to its loudness (LU).
constexpr double kLoudnessTolerance = 0.3;
// How far the true peak of speech at 22,050 Hz passes the highest sample
// as a rule (dB): the limiter's first ceiling lies that much below the
// limit.
constexpr double kInterSamplePeakMargin = 0.5;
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

// Where a pass writes its audio: the samples go to `fd` (-1: nowhere) at the
// offsets they have in the file read.
struct PassOutput {
  int fd = -1;
  std::string path;
};

// One pass over the audio of `fd`, levelled by `leveller` when given (as it
// is otherwise), measured as `measure` says, and written to `output`.
// `progress` is told the samples of each block as the block is done.
Loudness Pass(int fd, const WavAudio& audio, const std::string& path, Leveller* leveller,
              Measure measure, const PassOutput& output,
              const std::function<void(std::uint64_t)>& progress) {
  std::optional<Meter> meter;
  if (measure != Measure::kNothing) meter.emplace(audio.rate, measure == Measure::kLoudnessAndPeak);
  const std::size_t reach = leveller != nullptr ? leveller->Reach() : 0;
  // Each block is read with the look-around the limiter needs on both
  // sides (the file read is never written). The buffers are kept from block
  // to block.
  std::vector<std::int16_t> window;
  std::vector<unsigned char> raw;
  std::vector<std::int16_t> levelled;
  std::string bytes;
  for (std::uint64_t first = 0; first < audio.samples; first += kBlockSamples) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSamples, audio.samples - first));
    const std::uint64_t window_start = first - std::min<std::uint64_t>(first, reach);
    const std::size_t behind = static_cast<std::size_t>(first - window_start);
    const std::size_t ahead =
        static_cast<std::size_t>(std::min<std::uint64_t>(count + reach, audio.samples - first));
    ReadSamplesInto(fd, audio, window_start, behind + ahead, path, window, raw);
    if (window.size() < behind + count) throw Error("Cannot read " + path + ": the audio ends early");
    std::span<const std::int16_t> out(window.data() + behind, count);
    if (leveller != nullptr) {
      leveller->Level(window, window_start, first, count, levelled);
      out = levelled;
    }
    if (meter) meter->Add(out);
    if (output.fd >= 0) {
      bytes.assign(2 * count, '\0');
      for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(out[i]);
        bytes[2 * i] = static_cast<char>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(v >> 8);
      }
      const off_t offset = static_cast<off_t>(audio.data_offset + 2 * first);
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(output.fd, bytes.data() + done, bytes.size() - done,
                                   offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowSystemError("Cannot write", output.path, errno);
        done += static_cast<std::size_t>(n);
      }
    }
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
  const Fd fd = OpenIn(folder, wav_name, O_RDONLY);
  // Passes over the audio: the measurement, trials of the loudness until it
  // is right (one at least), and the writing, which measures the true peak
  // too (once as a rule), each weighed by its cost. The work in all counts
  // what has started, and one trial and one writing at least.
  const std::uint64_t samples = audio->samples;
  std::uint64_t trials = 0;
  std::uint64_t writings = 0;
  std::uint64_t passed = 0;  // the work of the passes done
  std::uint64_t weight = 0;  // of each sample of the pass going on
  std::uint64_t done = 0;
  const auto total = [&] {
    return (kMeasuredSampleWork + std::max<std::uint64_t>(1, trials) * kTrialSampleWork +
            std::max<std::uint64_t>(1, writings) * kWrittenSampleWork) * samples;
  };
  const std::function<void(std::uint64_t)> block = [&](std::uint64_t read) {
    done += read * weight;
    if (progress) progress(done, total());
  };
  const auto pass = [&](Leveller* leveller, Measure measure, const PassOutput& output) {
    weight = leveller == nullptr  ? kMeasuredSampleWork
             : output.fd >= 0     ? kWrittenSampleWork
                                  : kTrialSampleWork;
    if (output.fd >= 0) {
      ++writings;
    } else if (leveller != nullptr) {
      ++trials;
    }
    done = passed;
    const Loudness l = Pass(fd.get(), *audio, path, leveller, measure, output, block);
    passed += weight * samples;
    return l;
  };
  // The spoken audio's peak decides nothing: its loudness alone is measured.
  const Loudness spoken = pass(nullptr, Measure::kLoudness, {});
  if (volume <= 0 || !std::isfinite(spoken.integrated)) return spoken;

  const double target = TargetLoudness(volume);
  const double peak_limit = kTruePeakCeiling - kEncoderPeakMargin;
  double gain_db = std::min(kMaxGain, target - spoken.integrated);
  const auto loud_enough = [&](const Loudness& l) {
    return std::abs(l.integrated - target) <= kLoudnessTolerance ||
           (gain_db >= kMaxGain && l.integrated < target);
  };
  // Limiting takes some loudness away: the gain makes up for it.
  const auto make_up = [&](const Loudness& l) {
    if (std::isfinite(l.integrated)) gain_db = std::min(kMaxGain, gain_db + target - l.integrated);
  };
  // The limiter holds the samples; the peaks between them pass a little
  // higher, so its ceiling starts that much below the limit and comes down
  // further while the true peak is above it.
  double ceiling_db = peak_limit - kInterSamplePeakMargin;

  // The levelled audio is written beside the spoken one (the header as it
  // is) and takes its place once its true peak is below the limit.
  const std::string levelled_name = wav_name + ".levelled";
  const std::string levelled_path = folder.PathOf(levelled_name);
  const ScopeGuard remove_levelled([&] { DeleteFileQuietly(folder, levelled_name); });
  Loudness written;
  for (int round = 0; round < kMaxRounds; ++round) {
    for (int trial = 0; trial < kMaxRounds; ++trial) {
      Leveller leveller(audio->rate, DbToLinear(gain_db), DbToLinear(ceiling_db));
      const Loudness l = pass(&leveller, Measure::kLoudness, {});
      if (loud_enough(l)) break;
      make_up(l);
    }
    Leveller leveller(audio->rate, DbToLinear(gain_db), DbToLinear(ceiling_db));
    const Fd out = OpenIn(folder, levelled_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    std::string header(static_cast<std::size_t>(audio->data_offset), '\0');
    if (!header.empty() &&
        ::pread(fd.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
      throw Error("Cannot read " + path + ": its header ends early");
    }
    WriteAll(out.get(), header, levelled_path);
    written = pass(&leveller, Measure::kLoudnessAndPeak, PassOutput{out.get(), levelled_path});
    if (written.true_peak <= peak_limit && loud_enough(written)) break;
    // Lowering the ceiling lowers the true peak by less than as much: it
    // comes down by twice the excess.
    if (written.true_peak > peak_limit) ceiling_db -= 2 * (written.true_peak - peak_limit) + 0.05;
    make_up(written);
  }
  if (::renameat(folder.fd, levelled_name.c_str(), folder.fd, wav_name.c_str()) != 0) {
    ThrowSystemError("Cannot replace", path, errno);
  }
  return written;
}

}  // namespace talvorin

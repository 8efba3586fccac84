// Levelling spoken audio to one loudness with its true peak held down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/loudness.h"

namespace talvorin {
namespace {

constexpr int kRate = 22050;

// Speech-like audio: bursts of noise shaped by a syllable envelope, with
// pauses between words, at `level` of full scale (peaks may clip).
std::vector<std::int16_t> Babble(double seconds, double level, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * kRate));
  double low = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double word = std::fmod(t, 0.6) < 0.45 ? 1.0 : 0.0;
    const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
    low = 0.9 * low + 0.1 * noise(random);  // darker than white noise, as a voice is
    const double v = 32767.0 * level * word * syllable * (3.0 * low + 0.3 * std::sin(2 * M_PI * 180 * t));
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  return out;
}

TEST(Loudness, EveryLevelOfSpeechEndsAtTheTargetWithItsPeaksBelowTheCeiling) {
  const double peak_limit = kTruePeakCeiling - kEncoderPeakMargin;
  const struct {
    const char* what;
    double seconds;
    double level;
    int volume;
  } cases[] = {
      {"quiet", 8, 0.02, 100},        // as flite-kal16 speaks, some -30 LUFS
      {"moderate", 8, 0.1, 100},
      {"loud and clipping", 8, 0.6, 100},  // peaks far past full scale
      {"short", 1.2, 0.1, 100},
      {"half volume", 8, 0.1, 50},
      {"a tenth of the volume", 8, 0.6, 10},
      {"longer than a block", 20, 0.3, 100},
  };
  // Each case as the first piece of a chunk, and as a later piece that
  // starts from what a piece of another level taught.
  const struct {
    const char* what;
    LevellingMemory memory;
  } starts[] = {{"first piece", {}}, {"after a louder piece", {-12.0, 2.0}},
                {"after a quieter piece", {20.0, 0.0}}};
  for (const auto& start : starts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(start.what) + ", " + c.what);
      const std::vector<std::int16_t> spoken = Babble(c.seconds, c.level, 7);
      std::vector<std::int16_t> levelled = spoken;
      std::vector<std::int16_t> scratch;
      LevellingMemory memory = start.memory;
      const Loudness reported = LevelSamples(levelled, kRate, c.volume, memory, scratch);
      ASSERT_EQ(levelled.size(), spoken.size());
      const Loudness measured = MeasureLoudness(levelled, kRate);
      EXPECT_NEAR(measured.integrated, TargetLoudness(c.volume), 0.3);
      EXPECT_LE(measured.true_peak, peak_limit + 0.05);
      EXPECT_NEAR(reported.integrated, measured.integrated, 0.01);
      // What the next piece starts from.
      EXPECT_TRUE(std::isfinite(memory.gain_db));
    }
  }
  EXPECT_DOUBLE_EQ(TargetLoudness(100), -18.0);
  EXPECT_NEAR(TargetLoudness(50), -18.0 - 6.02, 0.01);
}

TEST(Loudness, SilenceAndVolumeZeroAreLeftAsTheyAre) {
  const struct {
    const char* what;
    std::vector<std::int16_t> samples;
    int volume;
    LevellingMemory memory;
  } cases[] = {
      {"silence", std::vector<std::int16_t>(kRate * 3, 0), 100, {}},
      {"silence after speech", std::vector<std::int16_t>(kRate * 3, 0), 100, {2.0, 0.0}},
      {"a hum too quiet to be speech", std::vector<std::int16_t>(kRate * 3, 1), 100, {2.0, 0.0}},
      {"volume zero", Babble(3, 0.1, 3), 0, {}},
      {"no samples", {}, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int16_t> samples = c.samples;
    std::vector<std::int16_t> scratch;
    LevellingMemory memory = c.memory;
    LevelSamples(samples, kRate, c.volume, memory, scratch);
    EXPECT_EQ(samples, c.samples);
  }
}

// Where the true peak passes the limit, the measurement around the samples
// near it finds the full measurement's peak; where it does not, it stays
// below the limit and at or above the highest sample.
TEST(Loudness, TheTruePeakIsMeasuredWhereItCanPassTheLimit) {
  const struct {
    const char* what;
    std::vector<std::int16_t> samples;
  } cases[] = {
      {"quiet speech", Babble(6, 0.02, 5)},
      {"ordinary speech", Babble(6, 0.15, 5)},
      {"loud speech", Babble(6, 0.4, 5)},
      {"clipping speech", Babble(6, 0.9, 5)},
      // Full-scale samples of alternating sign: the peak between them far
      // above the samples.
      {"a full-scale tone at a quarter of the rate",
       [] {
         std::vector<std::int16_t> v(kRate);
         for (std::size_t i = 0; i < v.size(); ++i) {
           v[i] = static_cast<std::int16_t>((i / 2) % 2 == 0 ? 20000 : -20000);
         }
         return v;
       }()},
  };
  for (const auto& c : cases) {
    for (const double limit : {-12.0, -6.0, -2.0, 0.0}) {
      SCOPED_TRACE(std::string(c.what) + " against " + std::to_string(limit) + " dBTP");
      const double full = MeasureLoudness(c.samples, kRate).true_peak;
      const double near = TruePeakNear(c.samples, kRate, limit);
      int highest = 0;
      for (const std::int16_t v : c.samples) highest = std::max(highest, std::abs(static_cast<int>(v)));
      if (full > limit) {
        EXPECT_NEAR(near, full, 1e-6);
      } else {
        EXPECT_LE(near, limit);
        EXPECT_LE(near, full + 1e-6);
        EXPECT_GE(near, 20 * std::log10(highest / 32768.0) - 1e-6);
      }
    }
  }
}

// The limiter touches only the stretches around the peaks: a quiet
// passage far from the loud one keeps its shape (only the gain applies).
TEST(Loudness, TheLimiterActsOnlyAroundThePeaks) {
  // Words of a steady tone, whose peaks stay far below the ceiling at the
  // target loudness.
  std::vector<std::int16_t> samples(6 * kRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double word = std::fmod(t, 0.6) < 0.45 ? 1.0 : 0.0;
    samples[i] = static_cast<std::int16_t>(std::lround(word * 1600 * std::sin(2 * M_PI * 300 * t)));
  }
  // A 10 ms click at full scale: too short to change the loudness.
  std::vector<std::int16_t> burst(kRate / 100);
  for (std::size_t i = 0; i < burst.size(); ++i) {
    burst[i] = static_cast<std::int16_t>(std::lround(32000 * std::sin(2 * M_PI * 1000.0 * i / kRate)));
  }
  std::copy(burst.begin(), burst.end(), samples.begin() + 4 * kRate);
  std::vector<std::int16_t> out = samples;
  std::vector<std::int16_t> scratch;
  LevellingMemory memory;
  LevelSamples(out, kRate, 100, memory, scratch);
  ASSERT_EQ(out.size(), samples.size());
  // One gain over the first three seconds.
  double gain = 0;
  for (std::size_t i = 0; i < 3u * kRate; ++i) {
    if (std::abs(samples[i]) < 200) continue;
    const double g = static_cast<double>(out[i]) / samples[i];
    if (gain == 0) gain = g;
    EXPECT_NEAR(g, gain, 0.02 * gain + 1.0 / std::abs(samples[i])) << i;
  }
  ASSERT_GT(gain, 0.0);
  // Around the burst's peaks the limiter took more away.
  double lowest = gain;
  for (std::size_t i = 4u * kRate; i < 4u * kRate + burst.size(); ++i) {
    if (std::abs(samples[i]) > 8000) lowest = std::min(lowest, static_cast<double>(out[i]) / samples[i]);
  }
  EXPECT_LT(lowest, 0.8 * gain);
}

}  // namespace
}  // namespace talvorin

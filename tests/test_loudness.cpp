// Levelling a spoken WAV file to one loudness with its true peak held down.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/loudness.h"
#include "audio/piece_encoding.h"
#include "core/wav_writer.h"
#include "support/test_paths.h"
#include "util/files.h"

namespace talvorin {
namespace {

using testing::ReadFile;
using testing::TempDir;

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

std::vector<std::int16_t> Samples(const FolderRef& folder, const std::string& name) {
  const auto audio = ReadWavAudio(folder, name);
  if (!audio) return {};
  const Fd fd = OpenIn(folder, name, O_RDONLY);
  return ReadSamples(fd.get(), *audio, 0, static_cast<std::size_t>(audio->samples), name);
}

void Write(const std::string& path, const std::vector<std::int16_t>& samples) {
  WavWriter wav(path, kRate);
  wav.Append(samples);
  wav.Finish();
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::vector<std::int16_t> spoken = Babble(c.seconds, c.level, 7);
    Write(dir / "chunk.wav", spoken);
    const std::string header = ReadFile(dir / "chunk.wav").substr(0, 44);

    const Loudness reported = LevelSpeech(FolderRef{}, dir / "chunk.wav", c.volume);
    const std::vector<std::int16_t> levelled = Samples(FolderRef{}, dir / "chunk.wav");
    ASSERT_EQ(levelled.size(), spoken.size());
    EXPECT_EQ(ReadFile(dir / "chunk.wav").substr(0, 44), header);
    const Loudness measured = MeasureLoudness(levelled, kRate);
    EXPECT_NEAR(measured.integrated, TargetLoudness(c.volume), 0.3);
    EXPECT_LE(measured.true_peak, peak_limit + 0.05);
    EXPECT_NEAR(reported.integrated, measured.integrated, 0.01);
  }
  EXPECT_DOUBLE_EQ(TargetLoudness(100), -18.0);
  EXPECT_NEAR(TargetLoudness(50), -18.0 - 6.02, 0.01);
}

TEST(Loudness, SilenceAndVolumeZeroAreLeftAsTheyAre) {
  const struct {
    const char* what;
    std::vector<std::int16_t> samples;
    int volume;
  } cases[] = {
      {"silence", std::vector<std::int16_t>(kRate * 3, 0), 100},
      {"volume zero", Babble(3, 0.1, 3), 0},
      {"no samples", {}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Write(dir / "chunk.wav", c.samples);
    const std::string before = ReadFile(dir / "chunk.wav");
    LevelSpeech(FolderRef{}, dir / "chunk.wav", c.volume);
    EXPECT_EQ(ReadFile(dir / "chunk.wav"), before);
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
  TempDir dir;
  Write(dir / "chunk.wav", samples);
  LevelSpeech(FolderRef{}, dir / "chunk.wav", 100);
  const std::vector<std::int16_t> out = Samples(FolderRef{}, dir / "chunk.wav");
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

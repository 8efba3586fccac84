// Even loudness whatever the voice: spoken audio brought to one integrated
// loudness (EBU R128, measured with libebur128) with its true peak held
// below a ceiling by a look-ahead limiter, before it is encoded.
//
// Speech is levelled piece by piece as it is spoken (see piece_encoding.h),
// each piece a minute or two of audio cut in a pause. The integrated
// loudness of the whole result is then the target too: it is the mean power
// of the 400 ms blocks above the gates, and every piece's blocks above its
// gates have that mean power already; the gates of the whole differ from a
// piece's only by how much quiet speech falls between them, which for
// speech moves the whole by well under 1 LU. Measuring the whole first would
// instead hold back every encoder until the last word was spoken.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace talvorin {

// At volume 100, every result's integrated loudness (LUFS) and the highest
// true peak (dBTP) its encoded MP3 may reach. The audio is held lower,
// kEncoderPeakMargin below, as encoding may raise the peaks.
inline constexpr double kTargetLoudness = -18.0;
inline constexpr double kTruePeakCeiling = -1.0;
inline constexpr double kEncoderPeakMargin = 1.0;
// The most a quiet voice is raised (dB): enough for any engine's speech,
// short of lifting the noise of a nearly silent file.
inline constexpr double kMaxGain = 30.0;

// Integrated loudness (LUFS; -HUGE_VAL for silence) and true peak (dBTP;
// -HUGE_VAL for silence) of 16-bit mono samples at `rate`.
struct Loudness {
  double integrated = 0;
  double true_peak = 0;
};
Loudness MeasureLoudness(std::span<const std::int16_t> samples, int rate);

// The true peak (dBTP) of `samples` as far as it decides whether it passes
// `limit_db`: measured (as MeasureLoudness does) around every sample from
// which an interpolated peak could reach the limit, elsewhere taken as the
// highest sample. Above the limit it is the true peak; at or below it, it
// lies between the highest sample and the true peak. Costs a small part of
// a full measurement where few samples come near the limit.
double TruePeakNear(std::span<const std::int16_t> samples, int rate, double limit_db);

// The loudness a result has at `volume` (0..100): kTargetLoudness at 100,
// lower by 20 log10(volume / 100) dB below it.
double TargetLoudness(int volume);

// What levelling learnt from the pieces before, so that the next piece of
// the same voice needs one pass as a rule: the gain the last piece took
// (NaN before the first), and how far below its first guess the limiter's
// ceiling had to go.
struct LevellingMemory {
  double gain_db = NAN;
  double ceiling_drop_db = 0;
};

// Brings `samples` (16-bit mono at `rate`) to TargetLoudness(volume) within
// 0.3 LU, their true peak at most kTruePeakCeiling - kEncoderPeakMargin; the
// number of samples stays. Silence, volume 0 and audio too short to measure
// are left as they are. Returns what the samples measure afterwards (the
// true peak as TruePeakNear tells it; -HUGE_VAL when left as they are).
// `scratch` is a buffer the caller keeps from piece to piece.
Loudness LevelSamples(std::vector<std::int16_t>& samples, int rate, int volume,
                      LevellingMemory& memory, std::vector<std::int16_t>& scratch);

}  // namespace talvorin

// Even loudness whatever the voice: a spoken WAV file brought to one
// integrated loudness (EBU R128, measured with libebur128) with its true
// peak held below a ceiling by a look-ahead limiter, before it is encoded.
//
// Each chunk of a presentation is levelled on its own, as it is spoken and
// before it is encoded. The integrated loudness of the whole result is then
// the target too: it is the mean power of the 400 ms blocks above the
// gates, and every chunk's blocks above its gates have that mean power
// already; the gates of the whole differ from a chunk's only by how much
// quiet speech falls between them, which for speech moves the whole by
// well under 1 LU. Measuring the whole first would instead hold every
// chunk's WAV file until the last was spoken.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "util/files.h"

namespace talvorin {

// At volume 100, every result's integrated loudness (LUFS) and the highest
// true peak (dBTP) its encoded MP3 may reach. The WAV file is held lower,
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

// The loudness a result has at `volume` (0..100): kTargetLoudness at 100,
// lower by 20 log10(volume / 100) dB below it.
double TargetLoudness(int volume);

// Brings the 16-bit mono PCM WAV file `wav_name` of `folder` to
// TargetLoudness(volume) within 0.3 LU, its true peak at most
// kTruePeakCeiling - kEncoderPeakMargin; the length and header stay. The
// levelled audio is written beside it (`wav_name` + ".levelled") and takes
// its name when done. Silence, volume 0 and a file that is no such WAV file are left as
// they are. Returns what the file measures afterwards. Throws
// talvorin::Error when the file cannot be read or written.
// `progress`, when given, is told the work done and the work in all as each
// block is done, each sample weighed by what its pass costs: measured alone
// kMeasuredSampleWork, levelled in a trial of its loudness
// kTrialSampleWork, levelled as it is written and measured with its true
// peak kWrittenSampleWork; the work in all grows as further passes turn out
// to be needed.
inline constexpr std::uint64_t kMeasuredSampleWork = 1;
inline constexpr std::uint64_t kTrialSampleWork = 2;
inline constexpr std::uint64_t kWrittenSampleWork = 6;
using LevellingProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
Loudness LevelSpeech(const FolderRef& folder, const std::string& wav_name, int volume,
                     const LevellingProgress& progress = {});

}  // namespace talvorin

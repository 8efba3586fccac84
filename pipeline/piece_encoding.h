// One long WAV file encoded by several encoders at once. Its audio is cut
// into pieces of near equal length, each cut in the middle of a pause, each
// piece is encoded by its own `lame`, and the pieces' MP3 files are joined
// byte for byte in order, as the chunks of a presentation are. Every sample
// goes into exactly one piece. Each joint adds the encoder's start and end
// padding (some 30 to 80 ms of silence) to the pause it is cut in, where it
// cannot be heard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "core/ui_port.h"
#include "pipeline/child_registry.h"

namespace talvorin {

// A pause long enough to cut in, and the shortest piece worth its own
// encoder; samples within kQuietLevel of zero count as silence.
inline constexpr double kMinPauseSeconds = 0.15;
inline constexpr double kMinPieceSeconds = 20.0;
inline constexpr int kQuietLevel = 64;

// The 16-bit mono PCM audio of a WAV file: where its samples start, how many
// there are and their rate. nullopt for a file that is not such a WAV file.
struct WavAudio {
  std::uint64_t data_offset = 0;
  std::uint64_t samples = 0;
  int rate = 0;
};
std::optional<WavAudio> ReadWavAudio(const std::string& wav_path);

// The sample positions (ascending, inside the audio) at which `wav_path`'s
// audio is cut into `pieces` pieces (fewer when it is shorter than
// kMinPieceSeconds a piece): each cut lies in the middle of the pause of at
// least kMinPauseSeconds nearest the equal share, searched within a quarter
// of a piece's length (at most 30 s) either side of it; where there is no
// such pause the cut is left out. Reads only the searched stretches. Throws
// talvorin::Error when the file cannot be read.
std::vector<std::uint64_t> PauseCuts(const std::string& wav_path, int pieces);

// Writes the pieces of `wav_path` cut at `cuts` as WAV files of their own,
// wav_path + ".piece<N>.wav" (N from 1), and returns their paths. Throws
// talvorin::Error naming the file that cannot be read or written.
std::vector<std::string> WriteWavPieces(const std::string& wav_path,
                                        const std::vector<std::uint64_t>& cuts);

// Encodes `wav_path` into `mp3_path` (replacing its content) with up to
// `pieces` encoders at once, waited for as RunAndWait waits (events pumped,
// the file progress text kept moving). With one piece, or audio that yields
// no cut, the whole file is encoded by WAVToMP3. The pieces' work files are
// removed in every case. Returns whether every encoder succeeded and
// `mp3_path` holds the result; like WAVToMP3, a failing encoder is not
// reported. Throws talvorin::Error when the pieces cannot be made or joined.
bool EncodeInPieces(UserInterface& ui, RunState& state, const std::string& wav_path,
                    const std::string& mp3_path, int pieces, ChildRegistry* registry = nullptr);

}  // namespace talvorin

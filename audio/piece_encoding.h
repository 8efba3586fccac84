// One long WAV file encoded by several encoders at once. Its audio is cut
// into pieces of near equal length, each cut in the middle of a pause, each
// piece is encoded by its own `lame`, and the pieces' MP3 files are joined
// byte for byte in order, as the chunks of a presentation are. Every sample
// goes into exactly one piece. Each joint adds the encoder's start and end
// padding (some 30 to 80 ms of silence) to the pause it is cut in, where it
// cannot be heard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/run_events.h"
#include "process/child_registry.h"
#include "audio/encoding.h"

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
std::optional<WavAudio> ReadWavAudio(const FolderRef& folder, const std::string& wav_name);

// Samples [first, first + count) of `audio`, read from the WAV file open at
// `fd` (fewer at the end of the audio). Throws talvorin::Error naming `path`
// when reading fails.
std::vector<std::int16_t> ReadSamples(int fd, const WavAudio& audio, std::uint64_t first,
                                      std::size_t count, const std::string& path);
// The same into `samples`, through `bytes`: buffers a caller keeps from
// block to block.
void ReadSamplesInto(int fd, const WavAudio& audio, std::uint64_t first, std::size_t count,
                     const std::string& path, std::vector<std::int16_t>& samples,
                     std::vector<unsigned char>& bytes);

// The sample positions (ascending, inside the audio) at which `wav_name`'s
// audio is cut into `pieces` pieces (fewer when it is shorter than
// kMinPieceSeconds a piece): each cut lies in the middle of the pause of at
// least kMinPauseSeconds nearest the equal share, searched within a quarter
// of a piece's length (at most 30 s) either side of it; where there is no
// such pause the cut is left out. Reads only the searched stretches. Throws
// talvorin::Error when the file cannot be read.
std::vector<std::uint64_t> PauseCuts(const FolderRef& folder, const std::string& wav_name,
                                     int pieces);

// Writes the pieces of the WAV file `wav_name` of `folder` cut at `cuts` as
// WAV files of their own there, wav_name + ".piece<N>.wav" (N from 1), and
// returns their names. Throws talvorin::Error naming the file that cannot be
// read or written.
std::vector<std::string> WriteWavPieces(const FolderRef& folder, const std::string& wav_name,
                                        const std::vector<std::uint64_t>& cuts);

// Where one encoded piece of a WAV file lies: its first sample in the WAV
// file, and the samples a decoder gets out of its MP3 (the encoder's delay
// and padding included).
struct EncodedPiece {
  std::uint64_t first_sample = 0;
  std::uint64_t decoded_samples = 0;
};

// Encodes the WAV file `wav_name` of `folder` (whose pieces' work files go
// there too) into `mp3_fd` (appending; `mp3_name` names it in messages)
// with up to `pieces` encoders at once, waited for as RunAndWait
// waits; after every pass `progress` (when given) is told how many bytes
// of the audio the encoders have read and how many there are. With one
// piece, or audio that yields no cut, the whole file is encoded by WAVToMP3.
// The pieces' work files are removed in every case. Returns whether every
// encoder succeeded; like WAVToMP3, a failing encoder is not reported, and
// one that cannot start is marked and thrown once. Throws talvorin::Error
// when the pieces cannot be made or joined. On success `layout`, when
// given, receives the pieces in order (for the single-piece case `mp3_fd`
// must hold nothing else).
using EncodingProgress = std::function<void(std::uint64_t read, std::uint64_t total)>;
bool EncodeInPieces(Notices& notices, Encoder& encoder, const FolderRef& folder,
                    const std::string& wav_name, int mp3_fd, const std::string& mp3_name,
                    int pieces, ChildRegistry* registry = nullptr,
                    std::vector<EncodedPiece>* layout = nullptr,
                    const EncodingProgress& progress = {});

}  // namespace talvorin

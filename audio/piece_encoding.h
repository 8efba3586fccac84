// A chunk's audio levelled and encoded piece by piece while it is still
// being spoken. As the speech worker writes the chunk's WAV file, the audio
// written so far is cut into pieces of about kPieceSeconds, each cut in the
// middle of a pause; each piece is levelled on its own (see loudness.h),
// written to a WAV file of its own and encoded by its own `lame`, up to a
// given number of encoders at once, while speech goes on. Once the whole
// audio is there, the rest is cut into as many pieces as there are
// encoders (each at least kMinPieceSeconds long), and the pieces' MP3 files
// are joined byte for byte in order, as the chunks of a presentation are.
// Every sample goes into exactly one piece. Each joint adds the encoder's
// start and end padding (some 30 to 80 ms of silence) to the pause it is
// cut in, where it cannot be heard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/encoding.h"
#include "audio/loudness.h"
#include "core/run_events.h"
#include "process/child_process.h"
#include "process/child_registry.h"

namespace talvorin {

// A pause long enough to cut in; samples within kQuietLevel of zero count
// as silence. Pieces cut while speech goes on last about kPieceSeconds;
// kMinPieceSeconds is the shortest piece worth an encoder of its own.
inline constexpr double kMinPauseSeconds = 0.15;
inline constexpr double kPieceSeconds = 120.0;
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
// `fd` (fewer at the end of the file) into `samples`, through `bytes`:
// buffers a caller keeps. Throws talvorin::Error naming `path` when reading
// fails.
void ReadSamplesInto(int fd, const WavAudio& audio, std::uint64_t first, std::size_t count,
                     const std::string& path, std::vector<std::int16_t>& samples,
                     std::vector<unsigned char>& bytes);

// The middle of the pause (a run of at least kMinPauseSeconds of silence at
// `rate`) of `window` nearest the position `target`, as a position in
// `window`; nullopt when it holds no pause. A pause cut off by either end of
// the window counts as far as it lies inside.
std::optional<std::size_t> NearestPause(std::span<const std::int16_t> window, std::size_t target,
                                        int rate);

// Where one encoded piece lies: its first sample in the chunk's audio, and
// the samples a decoder gets out of its MP3 (the encoder's delay and
// padding included).
struct EncodedPiece {
  std::uint64_t first_sample = 0;
  std::uint64_t decoded_samples = 0;
};

class PieceEncoder {
 public:
  // For the WAV file `wav_name` of `folder` (whose pieces' work files, named
  // wav_name + ".piece<N>.wav" and ".mp3", go there too), levelled at
  // `volume` (0..100), with up to `encoders` encoders at once, each listed in
  // `registry` while it runs. Failures to start the encoder are told through
  // `notices` as StartEncoder tells them.
  PieceEncoder(Notices& notices, Encoder& encoder, const FolderRef& folder, std::string wav_name,
               int volume, int encoders, ChildRegistry* registry = nullptr);
  // Kills the encoders still running and removes every work file of the
  // pieces.
  ~PieceEncoder();
  PieceEncoder(const PieceEncoder&) = delete;
  PieceEncoder& operator=(const PieceEncoder&) = delete;

  // The first `samples` of the WAV file's audio are written and stay as
  // they are (its header may still be unfinished): the pieces they complete
  // are cut off, levelled and handed to the encoders. Throws
  // talvorin::Error when the file cannot be read or a piece written.
  void Take(std::uint64_t samples);
  // Everything taken so far is given up (the audio is being spoken afresh):
  // the encoders are stopped and the pieces dropped.
  void StartOver();
  // Reaps the encoders that have ended and starts waiting pieces in their
  // place. Call it often while the audio is still being spoken.
  void Tend();
  // The whole audio is in the WAV file now, its header complete: the rest
  // is cut, levelled and handed to the encoders.
  void TakeAll();
  // Waits for every encoder (after each pass of the wait, `progress`, when
  // given, hears the samples encoded and the samples in all), then appends
  // the pieces' MP3 files in order to `mp3_fd` (`mp3_name` names it in
  // messages). Returns whether every piece was encoded (an encoder that
  // exits with a status other than 0 or writes nothing fails it; a failed
  // encoder is not reported, the result being the only trace of it); on
  // success `layout`, when given, receives the pieces in order. Audio with
  // no samples encodes to nothing and succeeds. Throws talvorin::Error
  // when the pieces cannot be joined.
  using Progress = std::function<void(std::uint64_t encoded, std::uint64_t total)>;
  bool Finish(int mp3_fd, const std::string& mp3_name, std::vector<EncodedPiece>* layout = nullptr,
              const Progress& progress = {});

  // Why the chunk could not be encoded, after Finish() said so: the first
  // failing encoder and how it ended ("the MP3 encoder '/usr/bin/lame' was
  // killed by signal 9 (Killed)"); empty when no encoder failed that way.
  const std::string& failure() const { return failure_; }

  // The samples the encoders have read so far, of those taken.
  std::uint64_t Encoded() const;
  std::uint64_t Taken() const { return cut_at_; }

 private:
  struct Piece;
  void Open();
  // Cuts [cut_at_, end) off as a piece: levelled, written, queued.
  void CutPiece(std::uint64_t end);
  void StartWaiting();
  bool AllEnded() const;
  void Drop();

  Notices& notices_;
  Encoder& encoder_;
  FolderRef folder_;
  std::string wav_name_;
  int volume_;
  std::size_t encoders_;
  ChildRegistry* registry_;
  LevellingMemory memory_;
  Fd wav_;
  WavAudio audio_{};
  std::uint64_t cut_at_ = 0;       // the audio before it is in pieces
  std::uint64_t search_from_ = 0;  // no pause before it is worth cutting in
  std::size_t pieces_made_ = 0;    // for the names: pieces never reuse one
  std::vector<std::unique_ptr<Piece>> pieces_;
  std::string failure_;
  // Kept from piece to piece: the pieces allocate nothing.
  std::vector<std::int16_t> window_;  // where a cut is sought
  std::vector<std::int16_t> samples_;
  std::vector<std::int16_t> scratch_;
  std::vector<unsigned char> bytes_;
};

}  // namespace talvorin

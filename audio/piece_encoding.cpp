/*
 * Cuts a growing 16-bit mono WAV into pieces at pauses, levels the loudness of each piece, and
 * encodes the pieces to MP3 in parallel child encoders before joining them into one file. Take is
 * called as the WAV grows and cuts pieces of about kPieceSeconds at the pause nearest that length.
 * TakeAll, once the WAV is complete, splits what remains into shares for the encoders. CutPiece
 * reads, levels and writes each piece as its own WAV and opens its MP3, and Tend reaps ended
 * encoders and starts new ones up to the limit. Finish waits for all encoders and appends each
 * piece's audio frames, in cut order, to the result.
 */
#include "audio/piece_encoding.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/mp3_metadata.h"
#include "core/wav_writer.h"
#include "process/process_runner.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

// In TakeAll, the search for each cut reaches at most this far either side of its share's target.
constexpr double kMaxSearchSeconds = 30.0;
// The header WavWriter gives each piece.
constexpr std::uint64_t kPieceHeaderBytes = 44;

// WAV headers and samples are little-endian on every host, so bytes are assembled explicitly.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads exactly `size` bytes at `offset` (fewer only at the end of the file).
std::size_t ReadAt(int fd, unsigned char* into, std::size_t size, std::uint64_t offset,
                   const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's offset unchanged, so these reads never move a position that
    // another reader shares.
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowSystemError("Cannot read", path, errno);
    // A return of zero marks end of file, and the count returned is then short.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::uint64_t FileSize(int fd) {
  struct stat st {};
  // A failed fstat reads as an empty file.
  return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Appends the audio frames of the piece MP3 open at `piece` (without a tag
// or a header frame that describes that piece alone, unless `whole`) to
// `out`.
void AppendPiece(int out, const std::string& out_path, int piece, const std::string& piece_path,
                 bool whole) {
  // With a single piece nothing is skipped, since any header frame then describes the whole
  // stream.
  const std::uint64_t start = whole ? 0 : AudioStartOffset(FdPath(piece));
  // The MP3 is copied in 256 KiB blocks until a read returns nothing.
  std::vector<unsigned char> buffer(256 * 1024);
  for (std::uint64_t offset = start;;) {
    const std::size_t n = ReadAt(piece, buffer.data(), buffer.size(), offset, piece_path);
    if (n == 0) break;
    WriteAll(out, std::string_view(reinterpret_cast<const char*>(buffer.data()), n), out_path);
    offset += n;
  }
}

}  // namespace

// Reads up to `count` samples starting at sample `first` of the data chunk, fewer at end of file;
// `samples` is resized to the whole samples read, dropping an odd trailing byte.
void ReadSamplesInto(int fd, const WavAudio& audio, std::uint64_t first, std::size_t count,
                     const std::string& path, std::vector<std::int16_t>& samples,
                     std::vector<unsigned char>& bytes) {
  // On a little-endian host the bytes land directly in `samples`; `bytes` serves as staging only
  // on other hosts.
  if constexpr (std::endian::native == std::endian::little) {
    // The file's byte order: read as they are.
    samples.resize(count);
    const std::size_t got = ReadAt(fd, reinterpret_cast<unsigned char*>(samples.data()), count * 2,
                                   audio.data_offset + first * 2, path);
    samples.resize(got / 2);
    return;
  }
  bytes.resize(count * 2);
  const std::size_t got = ReadAt(fd, bytes.data(), bytes.size(), audio.data_offset + first * 2, path);
  samples.resize(got / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(Le16(&bytes[2 * i]));
  }
}

// Returns nullopt for anything but RIFF/WAVE with a PCM 16-bit mono fmt chunk before its data
// chunk; a failed read still throws.
std::optional<WavAudio> ReadWavAudio(const FolderRef& folder, const std::string& wav_name) {
  const Fd fd = OpenIn(folder, wav_name, O_RDONLY);
  const std::string wav_path = folder.PathOf(wav_name);
  unsigned char head[12];
  if (ReadAt(fd.get(), head, sizeof head, 0, wav_path) != sizeof head ||
      std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  const std::uint64_t file_size = FileSize(fd.get());
  bool pcm16_mono = false;
  int rate = 0;
  // Chunks are walked by their sizes from just after the 12-byte RIFF header, so a fmt chunk that
  // comes after the data chunk is never seen.
  for (std::uint64_t at = 12; at + 8 <= file_size;) {
    unsigned char chunk[24];
    const std::size_t got = ReadAt(fd.get(), chunk, sizeof chunk, at, wav_path);
    if (got < 8) break;
    const std::uint64_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && got >= 24 && size >= 16) {
      // Format tag 1 is PCM; the channel count sits at offset 10 and the bits per sample at offset
      // 22.
      pcm16_mono = Le16(chunk + 8) == 1 && Le16(chunk + 10) == 1 && Le16(chunk + 22) == 16;
      rate = static_cast<int>(Le32(chunk + 12));
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!pcm16_mono || rate <= 0) return std::nullopt;
      const std::uint64_t offset = at + 8;
      // A header never completed says more (or less) than the file holds.
      const std::uint64_t bytes = std::min<std::uint64_t>(size, file_size - offset);
      // samples counts whole 16-bit samples, so an odd trailing byte is dropped.
      return WavAudio{offset, bytes / 2, rate};
    }
    // Chunks are padded to an even size, so an odd size skips one byte more: a 17-byte chunk
    // advances 8 + 17 + 1 = 26.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// A pause is a run of samples whose magnitude stays at or below kQuietLevel for at least
// kMinPauseSeconds. The run whose middle lies nearest `target` wins, and the earlier run wins a
// tie. Returns nullopt when the window holds no such run.
std::optional<std::size_t> NearestPause(std::span<const std::int16_t> window, std::size_t target,
                                        int rate) {
  const auto min_pause = static_cast<std::size_t>(kMinPauseSeconds * rate);
  std::optional<std::size_t> best;
  const auto distance = [&](std::size_t at) { return at > target ? at - target : target - at; };
  const auto consider = [&](std::size_t begin, std::size_t end) {
    if (end - begin < min_pause) return;
    // The cut goes in the middle of the run, so silence remains on either side of it.
    const std::size_t middle = (begin + end) / 2;
    if (!best || distance(middle) < distance(*best)) best = middle;
  };
  std::size_t quiet_from = 0;
  bool quiet = false;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const bool silent = std::abs(static_cast<int>(window[i])) <= kQuietLevel;
    if (silent && !quiet) quiet_from = i;
    if (!silent && quiet) consider(quiet_from, i);
    quiet = silent;
  }
  // A run that reaches the end of the window is judged by its truncated length.
  if (quiet) consider(quiet_from, window.size());
  return best;
}

// One piece: its place in the source, its temporary WAV and MP3 with open descriptors, and its
// encoder's life. A piece is started, then ended, and marked failed if its encoder could not
// start, exited badly or wrote nothing.
struct PieceEncoder::Piece {
  std::uint64_t first = 0;
  std::uint64_t samples = 0;
  std::string wav_name;
  std::string mp3_name;
  Fd wav{-1};
  Fd mp3{-1};
  std::unique_ptr<ChildProcess> encoder;
  bool started = false;
  bool ended = false;
  bool failed = false;

  bool running() const { return started && !ended; }
};

// An encoder count below 1 is treated as 1; wav_ starts closed, so Open reads the header on first
// use.
PieceEncoder::PieceEncoder(Notices& notices, Encoder& encoder, const FolderRef& folder,
                           std::string wav_name, int volume, int encoders, ChildRegistry* registry)
    : notices_(notices),
      encoder_(encoder),
      folder_(folder),
      wav_name_(std::move(wav_name)),
      volume_(volume),
      encoders_(static_cast<std::size_t>(std::max(1, encoders))),
      registry_(registry),
      wav_(-1) {}

PieceEncoder::~PieceEncoder() { Drop(); }

// Each encoder is reset before its files are unlinked; unlinkat's errors, such as for a WAV that
// Tend has already removed, are ignored.
void PieceEncoder::Drop() {
  for (const auto& piece : pieces_) {
    piece->encoder.reset();  // killed, reaped
    ::unlinkat(folder_.fd, piece->wav_name.c_str(), 0);
    ::unlinkat(folder_.fd, piece->mp3_name.c_str(), 0);
  }
  pieces_.clear();
}

void PieceEncoder::Open() {
  // The WAV is opened once per file: a second call does nothing while wav_ is open, and TakeAll
  // and StartOver close it to force a fresh reading of the header.
  if (wav_.get() >= 0) return;
  const std::optional<WavAudio> audio = ReadWavAudio(folder_, wav_name_);
  if (!audio) throw Error("Cannot cut", folder_.PathOf(wav_name_), "not a 16-bit mono WAV file");
  audio_ = *audio;
  wav_ = OpenIn(folder_, wav_name_, O_RDONLY);
}

// Nothing new is cut unless `samples` passes the last cut, but encoders are tended on every call.
void PieceEncoder::Take(std::uint64_t samples) {
  if (samples <= cut_at_) {
    Tend();
    return;
  }
  Open();
  const std::uint64_t size = FileSize(wav_.get());
  // The file may hold fewer samples than the caller counts while writes are under way; a 44-byte
  // data offset and 88,244 bytes give 44,100 samples.
  const std::uint64_t in_file = (size - std::min(size, audio_.data_offset)) / 2;
  const std::uint64_t available = std::min(samples, in_file);
  const auto piece = static_cast<std::uint64_t>(kPieceSeconds * audio_.rate);
  const auto min_pause = static_cast<std::uint64_t>(kMinPauseSeconds * audio_.rate);
  // The last piece cut here leaves at least half a piece for the rest.
  while (available >= cut_at_ + piece + piece / 2) {
    // A cut is sought around a piece's length on; where that stretch has no
    // pause, in the stretch after it, at its first pause.
    const std::uint64_t first_window = cut_at_ + piece / 2;
    const std::uint64_t from = std::max(first_window, search_from_);
    const std::uint64_t to = from == first_window ? cut_at_ + piece + piece / 2 : from + piece;
    // The loop waits for more audio rather than search a window that is not yet fully written.
    if (to > available) break;
    ReadSamplesInto(wav_.get(), audio_, from, static_cast<std::size_t>(to - from),
                    folder_.PathOf(wav_name_), window_, bytes_);
    // In a later window the target lies before the window's start, so it becomes 0 and the first
    // pause in the window wins.
    const std::size_t target = cut_at_ + piece > from ? static_cast<std::size_t>(cut_at_ + piece - from) : 0;
    const std::optional<std::size_t> pause = NearestPause(window_, target, audio_.rate);
    if (!pause) {
      // The overlap of min_pause keeps a pause that straddles two windows whole in the next one.
      search_from_ = to - min_pause;
      continue;
    }
    // CutPiece moves cut_at_ and search_from_ to the cut, so the next pass starts a fresh first
    // window.
    CutPiece(from + *pause);
  }
  Tend();
}

// Cuts everything that remains: the last cut is always at the file's end, and when no piece exists
// yet at least one is made.
void PieceEncoder::TakeAll() {
  // The file's header is complete now (and after a fresh start the file is
  // another one).
  wav_ = Fd(-1);
  Open();
  const std::uint64_t total = audio_.samples;
  if (total < cut_at_) {
    throw Error("Cannot cut", folder_.PathOf(wav_name_), "the audio is shorter than before");
  }
  // The rest in pieces for twice as many encoders as there are (one for a
  // single encoder; none shorter than kMinPieceSeconds), so that the
  // encoders end close together: each cut in
  // the pause nearest an equal share, searched within a quarter of a share
  // (at most 30 s) either side of it.
  const std::uint64_t start = cut_at_;
  const std::uint64_t rest = total - start;
  const auto min_piece = static_cast<std::uint64_t>(kMinPieceSeconds * audio_.rate);
  const std::uint64_t count = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(encoders_ > 1 ? 2 * encoders_ : 1, rest / min_piece));
  const std::uint64_t share = rest / count;
  // A share of 80 s gives a reach of 20 s, and a share of 200 s gives the cap of 30 s.
  const std::uint64_t reach = std::min<std::uint64_t>(
      share / 4, static_cast<std::uint64_t>(kMaxSearchSeconds * audio_.rate));
  for (std::uint64_t k = 1; k < count; ++k) {
    const std::uint64_t target = start + k * share;
    // The window spans target ± reach, and target - reach never falls before start, since reach is
    // at most a quarter of a share.
    ReadSamplesInto(wav_.get(), audio_, target - reach, static_cast<std::size_t>(2 * reach),
                    folder_.PathOf(wav_name_), window_, bytes_);
    const std::optional<std::size_t> pause =
        NearestPause(window_, static_cast<std::size_t>(reach), audio_.rate);
    // A cut is made only past the last one; without a pause in reach, this share runs on into the
    // next piece.
    if (pause && target - reach + *pause > cut_at_) CutPiece(target - reach + *pause);
  }
  // When nothing remains but no piece exists yet, an empty piece is still cut, so every file
  // yields at least one piece.
  if (total > cut_at_ || pieces_.empty()) CutPiece(total);
  Tend();
}

// Levels the samples from cut_at_ to end, writes them as the piece's WAV and opens the MP3 its
// encoder will fill; Tend starts the encoder later.
void PieceEncoder::CutPiece(std::uint64_t end) {
  const std::string wav_path = folder_.PathOf(wav_name_);
  std::vector<std::int16_t>& samples = samples_;
  ReadSamplesInto(wav_.get(), audio_, cut_at_, static_cast<std::size_t>(end - cut_at_), wav_path,
                  samples, bytes_);
  // A short read means the file holds less than its header counted.
  if (samples.size() != end - cut_at_) throw Error("Cannot read", wav_path, "the file ended early");
  // memory_ carries the gain over from one piece to the next, which is why pieces are levelled in
  // cut order.
  LevelSamples(samples, audio_.rate, volume_, memory_, scratch_);

  auto piece = std::make_unique<Piece>();
  piece->first = cut_at_;
  piece->samples = end - cut_at_;
  // The piece counter is never reset, not even by StartOver, so a new piece never reuses the name
  // of one just removed.
  const std::string name = wav_name_ + ".piece" + std::to_string(++pieces_made_);
  piece->wav_name = name + ".wav";
  piece->mp3_name = name + ".mp3";
  Piece& made = *piece;
  pieces_.push_back(std::move(piece));  // its files are removed with it from here on
  WavWriter out(folder_, made.wav_name, audio_.rate);
  out.Append(samples);
  out.Finish();
  // This read descriptor becomes the encoder's input, and its offset shows Encoded how far the
  // encoder has read.
  made.wav = OpenIn(folder_, made.wav_name, O_RDONLY);
  // O_TRUNC empties any leftover file of the same name, and O_NOFOLLOW refuses a symlink in its
  // place.
  made.mp3 = OpenIn(folder_, made.mp3_name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  cut_at_ = end;
  search_from_ = end;
}

// Drops every piece and its files and rewinds to the file's start, so the next Take or TakeAll
// reopens the WAV; memory_ is kept.
void PieceEncoder::StartOver() {
  Drop();
  wav_ = Fd(-1);
  cut_at_ = 0;
  search_from_ = 0;
}

// Works in two passes: the first reaps ended encoders and counts the running ones, and the second
// starts unstarted pieces in cut order while fewer than encoders_ are running.
void PieceEncoder::Tend() {
  bool failed = false;
  std::size_t running = 0;
  for (const auto& piece : pieces_) {
    if (piece->running()) {
      if (const std::optional<ChildExit> exit = piece->encoder->Poll()) {
        piece->ended = true;
        piece->encoder.reset();
        // An exit code of 0 that left an empty MP3 still counts as a failure.
        piece->failed = !exit->exited || exit->code != 0 || FileSize(piece->mp3.get()) == 0;
        // Only the reason for the first failure is kept.
        if (piece->failed && failure_.empty()) {
          const std::string encoder = "the MP3 encoder '" + encoder_.path + "' ";
          failure_ = exit->exited && exit->code == 0 ? encoder + "wrote nothing"
                     : exit->exited                  ? encoder + "ended with " + exit->Describe()
                                                     : encoder + "was " + exit->Describe();
        }
        // Its audio is read: the space goes back at once.
        ::unlinkat(folder_.fd, piece->wav_name.c_str(), 0);
      } else {
        ++running;
      }
    }
    failed = failed || piece->failed;
  }
  // Once a piece has failed, the chunk has: no further encoder starts.
  if (failed) return;
  for (const auto& piece : pieces_) {
    // Stops when the encoder is unusable, leaving later pieces unstarted for AllEnded to notice.
    if (running >= encoders_ || !encoder_.usable()) break;
    if (piece->started) continue;
    piece->started = true;
    piece->encoder = StartEncoder(notices_, encoder_, piece->wav.get(), piece->mp3.get(), registry_);
    // A piece whose encoder could not start is marked ended and failed, and no more pieces start
    // in this pass.
    if (!piece->encoder) {
      piece->ended = true;
      piece->failed = true;
      break;
    }
    ++running;
  }
}

// True once nothing is running and either every piece has started or waiting is pointless, because
// the encoder is unusable or a piece has failed.
bool PieceEncoder::AllEnded() const {
  bool stuck = !encoder_.usable();
  bool all_started = true;
  for (const auto& piece : pieces_) {
    if (piece->running()) return false;
    stuck = stuck || piece->failed;
    all_started = all_started && piece->started;
  }
  return all_started || stuck;
}

// Ended pieces count in full, and running ones by how far their encoder has read the WAV: an
// offset of 44,144 bytes gives (44,144 - 44) / 2 = 22,050 samples.
std::uint64_t PieceEncoder::Encoded() const {
  std::uint64_t encoded = 0;
  for (const auto& piece : pieces_) {
    if (piece->ended) {
      encoded += piece->samples;
    } else if (piece->started) {
      // The encoder reads through the descriptor it shares with this one.
      const off_t at = ::lseek(piece->wav.get(), 0, SEEK_CUR);
      const std::uint64_t read = at > static_cast<off_t>(kPieceHeaderBytes)
                                     ? (static_cast<std::uint64_t>(at) - kPieceHeaderBytes) / 2
                                     : 0;
      encoded += std::min(read, piece->samples);
    }
  }
  return encoded;
}

// Loops on Tend until AllEnded, reporting encoded samples against cut samples. Returns false if
// any piece never started or failed; otherwise it appends every piece to mp3_fd in order and, when
// `layout` is given, records each piece's first source sample and decoded sample count.
bool PieceEncoder::Finish(int mp3_fd, const std::string& mp3_name, std::vector<EncodedPiece>* layout,
                          const Progress& progress) {
  for (;;) {
    Tend();
    if (progress) progress(Encoded(), cut_at_);
    if (AllEnded()) break;
    // Until an encoder ends (noticed at once) or a pass is over.
    std::vector<pollfd> watched;
    bool all_watched = true;
    for (const auto& piece : pieces_) {
      if (!piece->running()) continue;
      if (piece->encoder->end_fd() >= 0) {
        watched.push_back(pollfd{piece->encoder->end_fd(), POLLIN, 0});
      } else {
        all_watched = false;
      }
    }
    // poll wakes when any encoder's end_fd signals or after kRunnerPass; if any running encoder
    // lacks such a descriptor, a 10 ms sleep paces the loop instead.
    if (all_watched && !watched.empty()) {
      (void)::poll(watched.data(), watched.size(), static_cast<int>(kRunnerPass.count()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  for (const auto& piece : pieces_) {
    if (!piece->started || piece->failed) return false;
  }
  std::vector<EncodedPiece> encoded;
  if (layout != nullptr) {
    for (const auto& piece : pieces_) {
      // DecodedSamples counts what a decoder gets from each piece's MP3, and is recorded next to
      // where that piece began in the source.
      encoded.push_back({piece->first, DecodedSamples(FdPath(piece->mp3.get()))});
    }
  }
  for (const auto& piece : pieces_) {
    AppendPiece(mp3_fd, mp3_name, piece->mp3.get(), folder_.PathOf(piece->mp3_name),
                pieces_.size() == 1);
  }
  // layout is set only after every piece has been appended, so a throw while appending leaves it
  // unchanged.
  if (layout != nullptr) *layout = std::move(encoded);
  return true;
}

}  // namespace talvorin

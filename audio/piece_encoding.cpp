#include "audio/piece_encoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "audio/encoding.h"
#include "audio/mp3_metadata.h"
#include "process/process_runner.h"
#include "core/wav_writer.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

constexpr std::size_t kBlockSamples = 64 * 1024;
constexpr double kMaxSearchSeconds = 30.0;

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads exactly `size` bytes at `offset` (fewer only at the end of the file).
std::size_t ReadAt(int fd, unsigned char* into, std::size_t size, std::uint64_t offset,
                   const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowSystemError("Cannot read", path, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

void ReadSamplesInto(int fd, const WavAudio& audio, std::uint64_t first, std::size_t count,
                     const std::string& path, std::vector<std::int16_t>& samples,
                     std::vector<unsigned char>& bytes) {
  bytes.resize(count * 2);
  const std::size_t got =
      ReadAt(fd, bytes.data(), bytes.size(), audio.data_offset + first * 2, path);
  samples.resize(got / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(Le16(&bytes[2 * i]));
  }
}

std::vector<std::int16_t> ReadSamples(int fd, const WavAudio& audio, std::uint64_t first,
                                      std::size_t count, const std::string& path) {
  std::vector<std::int16_t> samples;
  std::vector<unsigned char> bytes;
  ReadSamplesInto(fd, audio, first, count, path, samples, bytes);
  return samples;
}

namespace {

// Removes the listed files of a folder when it goes.
struct RemoveAll {
  const FolderRef& folder;
  std::vector<std::string> names;
  ~RemoveAll() {
    for (const std::string& name : names) ::unlinkat(folder.fd, name.c_str(), 0);
  }
};

std::string PieceName(const std::string& wav_name, std::size_t piece, const char* extension) {
  return wav_name + ".piece" + std::to_string(piece) + extension;
}

// Appends the audio frames of the piece MP3 open at `piece` (without a tag
// or a header frame that describes that piece alone) to `out`.
void AppendPiece(int out, const std::string& out_path, int piece, const std::string& piece_path) {
  const std::uint64_t start = AudioStartOffset(FdPath(piece));
  std::vector<unsigned char> buffer(256 * 1024);
  for (std::uint64_t offset = start;;) {
    const std::size_t n = ReadAt(piece, buffer.data(), buffer.size(), offset, piece_path);
    if (n == 0) break;
    WriteAll(out, std::string_view(reinterpret_cast<const char*>(buffer.data()), n), out_path);
    offset += n;
  }
}

}  // namespace

std::optional<WavAudio> ReadWavAudio(const FolderRef& folder, const std::string& wav_name) {
  const Fd fd = OpenIn(folder, wav_name, O_RDONLY);
  const std::string wav_path = folder.PathOf(wav_name);
  unsigned char head[12];
  if (ReadAt(fd.get(), head, sizeof head, 0, wav_path) != sizeof head ||
      std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  const off_t file_size = ::lseek(fd.get(), 0, SEEK_END);
  bool pcm16_mono = false;
  int rate = 0;
  for (std::uint64_t at = 12; at + 8 <= static_cast<std::uint64_t>(file_size);) {
    unsigned char chunk[24];
    const std::size_t got = ReadAt(fd.get(), chunk, sizeof chunk, at, wav_path);
    if (got < 8) break;
    const std::uint64_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && got >= 24 && size >= 16) {
      pcm16_mono = Le16(chunk + 8) == 1 && Le16(chunk + 10) == 1 && Le16(chunk + 22) == 16;
      rate = static_cast<int>(Le32(chunk + 12));
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!pcm16_mono || rate <= 0) return std::nullopt;
      const std::uint64_t offset = at + 8;
      // A header never completed says more than the file holds.
      const std::uint64_t bytes = std::min<std::uint64_t>(size, file_size - offset);
      return WavAudio{offset, bytes / 2, rate};
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

std::vector<std::uint64_t> PauseCuts(const FolderRef& folder, const std::string& wav_name,
                                     int pieces) {
  const std::optional<WavAudio> audio = ReadWavAudio(folder, wav_name);
  if (!audio || pieces < 2) return {};
  const auto min_piece = static_cast<std::uint64_t>(kMinPieceSeconds * audio->rate);
  const std::uint64_t count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(pieces), audio->samples / min_piece);
  if (count < 2) return {};
  const auto min_pause = static_cast<std::uint64_t>(kMinPauseSeconds * audio->rate);
  const std::uint64_t share = audio->samples / count;
  const std::uint64_t reach =
      std::min<std::uint64_t>(share / 4, static_cast<std::uint64_t>(kMaxSearchSeconds * audio->rate));
  const Fd fd = OpenIn(folder, wav_name, O_RDONLY);
  const std::string wav_path = folder.PathOf(wav_name);

  std::vector<std::uint64_t> cuts;
  for (std::uint64_t k = 1; k < count; ++k) {
    const std::uint64_t target = k * share;
    const std::uint64_t first = target - reach;
    const std::vector<std::int16_t> window =
        ReadSamples(fd.get(), *audio, first, static_cast<std::size_t>(2 * reach), wav_path);
    std::optional<std::uint64_t> best;
    auto consider = [&](std::size_t begin, std::size_t end) {
      if (end - begin < min_pause) return;
      const std::uint64_t middle = first + (begin + end) / 2;
      const auto distance = [&](std::uint64_t at) { return at > target ? at - target : target - at; };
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
    if (quiet) consider(quiet_from, window.size());
    if (best && (cuts.empty() || *best > cuts.back())) cuts.push_back(*best);
  }
  return cuts;
}

std::vector<std::string> WriteWavPieces(const FolderRef& folder, const std::string& wav_name,
                                        const std::vector<std::uint64_t>& cuts) {
  const std::string wav_path = folder.PathOf(wav_name);
  const std::optional<WavAudio> audio = ReadWavAudio(folder, wav_name);
  if (!audio) throw Error("Cannot cut", wav_path, "not a 16-bit mono WAV file");
  const Fd fd = OpenIn(folder, wav_name, O_RDONLY);
  std::vector<std::uint64_t> bounds = {0};
  bounds.insert(bounds.end(), cuts.begin(), cuts.end());
  bounds.push_back(audio->samples);
  RemoveAll written{folder, {}};
  for (std::size_t piece = 1; piece < bounds.size(); ++piece) {
    const std::string name = PieceName(wav_name, piece, ".wav");
    written.names.push_back(name);
    WavWriter out(folder, name, audio->rate);
    for (std::uint64_t at = bounds[piece - 1]; at < bounds[piece];) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSamples, bounds[piece] - at));
      const std::vector<std::int16_t> samples = ReadSamples(fd.get(), *audio, at, n, wav_path);
      if (samples.size() != n) {
        throw Error("Cannot read", wav_path, "the file ended early");
      }
      out.Append(samples);
      at += n;
    }
    out.Finish();
  }
  std::vector<std::string> names = std::move(written.names);
  written.names.clear();
  return names;
}

namespace {

// After each pass of the encoders' wait: how far they have read their
// inputs. Each reads from a descriptor it shares with `inputs`, so the
// shared file position is how far it has come.
EachPass ReadProgress(const std::vector<int>& inputs, const EncodingProgress& progress) {
  if (!progress) return {};
  std::uint64_t total = 0;
  for (const int fd : inputs) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  return [inputs, total, &progress] {
    std::uint64_t read = 0;
    for (const int fd : inputs) {
      const off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at > 0) read += static_cast<std::uint64_t>(at);
    }
    progress(std::min(read, total), total);
  };
}

}  // namespace

bool EncodeInPieces(Notices& notices, Encoder& encoder, const FolderRef& folder,
                    const std::string& wav_name, int mp3_fd, const std::string& mp3_name,
                    int pieces, ChildRegistry* registry, std::vector<EncodedPiece>* layout,
                    const EncodingProgress& progress) {
  const std::vector<std::uint64_t> cuts = pieces > 1 ? PauseCuts(folder, wav_name, pieces)
                                                     : std::vector<std::uint64_t>();
  if (cuts.empty()) {
    const Fd wav = OpenIn(folder, wav_name, O_RDONLY);
    const std::vector<int> inputs = {wav.get()};
    const bool encoded = WAVToMP3(notices, encoder, wav.get(), mp3_fd, registry,
                                  ReadProgress(inputs, progress));
    if (encoded && layout != nullptr) *layout = {{0, DecodedSamples(FdPath(mp3_fd))}};
    return encoded;
  }
  if (!encoder.usable()) {
    throw Error("Encoding '" + folder.PathOf(wav_name) + "': there is no MP3 encoder to run");
  }

  // Each encoder reads its piece from standard input and writes standard
  // output, both descriptors opened here: it opens no file by name.
  RemoveAll work_files{folder, WriteWavPieces(folder, wav_name, cuts)};
  const std::size_t count = work_files.names.size();
  std::vector<Fd> wav_pieces;
  std::vector<Fd> mp3_pieces;
  std::vector<std::string> mp3_paths;
  std::vector<std::vector<std::string>> encoders;
  std::vector<ChildProcess::Output> streams;
  for (std::size_t piece = 1; piece <= count; ++piece) {
    wav_pieces.push_back(OpenIn(folder, work_files.names[piece - 1], O_RDONLY));
    const std::string mp3 = PieceName(wav_name, piece, ".mp3");
    work_files.names.push_back(mp3);
    mp3_pieces.push_back(OpenIn(folder, mp3, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
    mp3_paths.push_back(folder.PathOf(mp3));
    encoders.push_back(encoder.Command());
    streams.push_back({.stdout_fd = mp3_pieces.back().get(), .stdin_fd = wav_pieces.back().get()});
  }
  std::vector<int> inputs;
  for (const Fd& fd : wav_pieces) inputs.push_back(fd.get());
  const std::vector<ProgramEnd> ends =
      RunAllAndWait(encoders, registry, streams, ReadProgress(inputs, progress));
  for (std::size_t k = 0; k < count; ++k) {
    if (!ends[k].Started()) {
      encoder.failed_to_start = true;
      ThrowSystemError("Cannot start the MP3 encoder", encoder.path, ends[k].start_errno);
    }
    struct stat st {};
    if (ends[k].Status() != 0 || ::fstat(mp3_pieces[k].get(), &st) != 0 || st.st_size == 0) {
      return false;
    }
  }
  std::vector<EncodedPiece> encoded;
  if (layout != nullptr) {
    for (std::size_t k = 0; k < count; ++k) {
      encoded.push_back({k == 0 ? 0 : cuts[k - 1], DecodedSamples(FdPath(mp3_pieces[k].get()))});
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    AppendPiece(mp3_fd, mp3_name, mp3_pieces[k].get(), mp3_paths[k]);
  }
  if (layout != nullptr) *layout = std::move(encoded);
  return true;
}

}  // namespace talvorin

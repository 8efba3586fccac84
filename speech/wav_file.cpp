/*
 * Locates the PCM samples inside a WAV file and copies them, a block at a time, into a WavWriter.
 * FindWavData walks the RIFF chunk headers in the bytes it is given. It accepts a data chunk only
 * after a fmt chunk describing 22,050 Hz 16-bit mono PCM, and it returns that chunk's offset and a
 * length clipped to the file. WavSampleBytes applies it to a file held in memory. AppendWavFile
 * reads only the first 4,096 bytes to find the data, then streams the samples in 256 KiB reads
 * through ReadWavBytes.
 */
#include "speech/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

constexpr int kSampleRate = 22050;

// Reads four bytes as a little-endian number: bytes 22 56 00 00 (hex) give 0x5622, which is
// 22,050.
std::uint32_t Le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace

WavData FindWavData(const std::string& head, std::uint64_t file_size, const std::string& path) {
  auto bad = [&](const char* why) { return Error(DescribeFailure("Cannot read WAV file", path, why)); };
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) {
    throw bad("not a WAV file");
  }
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= head.size();) {
    const std::uint32_t size = Le32(head, at + 4);
    const std::size_t body = at + 8;
    // The fmt fields checked are format code 1 (PCM) and one channel in the first word, the sample
    // rate, and the bits per sample in the high half of the fourth word; a later fmt chunk
    // replaces the verdict.
    if (head.compare(at, 4, "fmt ") == 0 && size >= 16 && body + 16 <= head.size()) {
      format_ok = (Le32(head, body) & 0xFFFF) == 1 && (Le32(head, body) >> 16) == 1 &&
                  Le32(head, body + 4) == kSampleRate && (Le32(head, body + 12) >> 16) == 16;
    } else if (head.compare(at, 4, "data") == 0) {
      // A data chunk before any acceptable fmt chunk is refused.
      if (!format_ok) throw bad("not 22,050 Hz 16-bit mono PCM");
      // The declared size is clipped to what the file holds after the header: a size of 0xFFFFFFFF
      // in a 1,000-byte file with data at 44 gives 956 bytes. The result is rounded down to an
      // even count, so no half sample is kept.
      const std::uint64_t n = std::min<std::uint64_t>(size, file_size - std::min<std::uint64_t>(body, file_size));
      return WavData{body, n & ~std::uint64_t{1}};
    }
    // Chunk bodies are padded to an even length, so an odd size skips one more byte.
    at = body + size + (size & 1);
  }
  // Also reached when the data chunk starts beyond the bytes given, as with AppendWavFile's
  // 4,096-byte head.
  throw bad("it holds no audio");
}

std::string_view WavSampleBytes(const std::string& wav, const std::string& path) {
  const WavData data = FindWavData(wav, wav.size(), path);
  return std::string_view(wav).substr(data.offset, data.size);
}

std::string ReadWavBytes(int fd, std::uint64_t offset, std::size_t n, const std::string& path) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, bytes.data() + got, n - got, static_cast<off_t>(offset + got));
    // An interrupted read is retried; a read of 0 is the end of the file and leaves the result
    // short.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ThrowSystemError("Cannot read WAV file", path, errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  return bytes;
}

void AppendWavFile(WavWriter& out, const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) ThrowSystemError("Cannot open WAV file", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ThrowSystemError("Cannot read WAV file", path, errno);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  const WavData data = FindWavData(ReadWavBytes(fd.get(), 0, 4096, path), file_size, path);
  constexpr std::size_t kBlockBytes = 256 * 1024;
  std::vector<std::int16_t> samples;
  for (std::uint64_t done = 0; done < data.size;) {
    const std::string bytes = ReadWavBytes(
        fd.get(), data.offset + done,
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, data.size - done)), path);
    // A read shorter than one sample means the file ended early, and the loop stops rather than
    // asking again.
    if (bytes.size() < 2) break;
    samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto lo = static_cast<unsigned char>(bytes[2 * i]);
      const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
      // The low byte comes first; the cast through uint16_t turns the 16-bit pattern into its
      // signed value, so FF FF becomes -1.
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    out.Append(samples);
    done += samples.size() * 2;
  }
}


}  // namespace talvorin

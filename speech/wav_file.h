// Reading back the WAV files the speech engines write: 22,050 Hz 16-bit
// mono PCM.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/wav_writer.h"

namespace talvorin {

// Where the samples of a 22,050 Hz 16-bit mono PCM WAV file lie, found in
// `head`, its first bytes; `file_size` bounds the data. Throws
// talvorin::Error naming `path` for any other file.
struct WavData {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
WavData FindWavData(const std::string& head, std::uint64_t file_size, const std::string& path);

// The sample bytes of a WAV file held whole in `wav`.
std::string_view WavSampleBytes(const std::string& wav, const std::string& path);

// Up to `n` bytes at `offset` of `fd`; fewer only at the end.
std::string ReadWavBytes(int fd, std::uint64_t offset, std::size_t n, const std::string& path);

// Appends the samples of the WAV file at `path` to `out`, a block at a
// time (a slide may speak for hours).
void AppendWavFile(WavWriter& out, const std::string& path);

}  // namespace talvorin

/*
 * Streams 16-bit mono PCM samples into a WAV file. The constructor creates the file and puts a
 * 44-byte header with zero sizes at the front of the write buffer. Append adds samples to the
 * buffer in little-endian order, or writes a long run straight to the file. Finish flushes the
 * buffer, rewrites the header at offset 0 with the final size, and closes the file. Calls must
 * come in the order construct, Append/Flush, then Finish; a writer destroyed without a successful
 * Finish removes a regular file it created.
 */
#include "core/wav_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kBufferBytes = 64 * 1024;

void PutLe(unsigned char* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::array<unsigned char, kHeaderBytes> Header(int sample_rate, std::uint32_t data_bytes) {
  std::array<unsigned char, kHeaderBytes> h{};
  constexpr int kChannels = 1;
  constexpr int kBits = 16;
  auto tag = [&](std::size_t at, const char* text) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(text[i]);
  };
  tag(0, "RIFF");
  // The RIFF size counts everything after its own 8 bytes: 44 - 8 = 36 header bytes plus the data.
  PutLe(&h[4], 36 + data_bytes, 4);
  tag(8, "WAVE");
  tag(12, "fmt ");
  PutLe(&h[16], 16, 4);  // fmt chunk size
  PutLe(&h[20], 1, 2);   // PCM
  PutLe(&h[22], kChannels, 2);
  PutLe(&h[24], static_cast<std::uint32_t>(sample_rate), 4);
  // Byte rate is rate × 2 for mono 16-bit, e.g. 22050 Hz -> 44100 bytes per second; block align
  // below is 2.
  PutLe(&h[28], static_cast<std::uint32_t>(sample_rate * kChannels * kBits / 8), 4);
  PutLe(&h[32], kChannels * kBits / 8, 2);
  PutLe(&h[34], kBits, 2);
  tag(36, "data");
  PutLe(&h[40], data_bytes, 4);
  return h;
}

}  // namespace

WavWriter::WavWriter(std::string path, int sample_rate, std::uint64_t max_data_bytes)
    : WavWriter(FolderRef{}, std::move(path), sample_rate, max_data_bytes) {}

WavWriter::WavWriter(const FolderRef& folder, std::string name, int sample_rate,
                     std::uint64_t max_data_bytes)
    : path_(folder.PathOf(name)),
      folder_fd_(folder.fd),
      name_(std::move(name)),
      max_data_bytes_(std::min(max_data_bytes, kMaxDataBytes)) {
  // O_TRUNC empties an existing file; mode 0644 is further narrowed by the process umask.
  fd_ = ::openat(folder_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) ThrowSystemError("Cannot create WAV file", path_, errno);
  struct stat st {};
  // A failed fstat counts as not regular, so the destructor then leaves the path alone.
  regular_file_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  buffer_.reserve(kBufferBytes);
  auto header = Header(sample_rate, 0);
  // The header is the first 44 bytes of the buffer, so the data starts at offset 44 and those
  // bytes count toward the buffer's size.
  buffer_.insert(buffer_.end(), header.begin(), header.end());
  header_rate_ = sample_rate;
}

WavWriter::~WavWriter() {
  // Any close error is ignored here, since a destructor must not throw.
  if (fd_ >= 0) ::close(fd_);
  // Only a file this writer made is removed, never a device it was pointed at.
  if (!finished_ && regular_file_) ::unlinkat(folder_fd_, name_.c_str(), 0);
}

void WavWriter::Append(std::span<const std::int16_t> samples) {
  // Finish sets fd_ to -1, so appending after it throws.
  if (fd_ < 0) throw Error("Cannot write WAV file", path_, "the file is closed");
  const std::uint64_t bytes = samples.size() * 2;
  // The limit is checked before anything is buffered, so a rejected call changes neither the file
  // nor data_bytes_.
  if (data_bytes_ + bytes > max_data_bytes_) {
    throw Error("Cannot write WAV file", path_,
                                "the audio is longer than a WAV file can hold");
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The file's byte order: a long run goes straight to the file.
    const auto* raw = reinterpret_cast<const unsigned char*>(samples.data());
    // The buffer, including the header if it is still there, is written first so the direct write
    // lands after it in file order.
    if (buffer_.size() + bytes >= kBufferBytes) {
      Flush();
      WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(raw), bytes), path_);
    } else {
      buffer_.insert(buffer_.end(), raw, raw + bytes);
    }
    data_bytes_ += bytes;
    return;
  }
  for (std::size_t at = 0; at < samples.size();) {
    // Takes enough samples to reach at least kBufferBytes, e.g. (65536 - 44) / 2 + 1 = 32747
    // samples, which makes 65538 bytes and triggers a Flush. The buffer stays below kBufferBytes
    // between calls, so the unsigned subtraction never wraps.
    const std::size_t n = std::min(samples.size() - at, (kBufferBytes - buffer_.size()) / 2 + 1);
    const std::size_t end = buffer_.size();
    buffer_.resize(end + 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto u = static_cast<std::uint16_t>(samples[at + i]);
      buffer_[end + 2 * i] = static_cast<unsigned char>(u & 0xFF);
      buffer_[end + 2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    at += n;
    if (buffer_.size() >= kBufferBytes) Flush();
  }
  data_bytes_ += bytes;
}

void WavWriter::Flush() {
  WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()),
           path_);
  // The buffer is cleared only after WriteAll returns, so a failed write leaves its bytes in
  // place.
  buffer_.clear();
}

void WavWriter::WriteAt(const unsigned char* bytes, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // pwrite writes at the given offset without moving the file position; short writes are resumed
    // and EINTR is retried.
    ssize_t n = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("Cannot write WAV file", path_, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void WavWriter::Finish() {
  if (finished_) return;
  Flush();
  // The cast keeps every value because Append holds data_bytes_ within max_data_bytes_, which is
  // at most kMaxDataBytes.
  auto header = Header(header_rate_, static_cast<std::uint32_t>(data_bytes_));
  WriteAt(header.data(), header.size(), 0);
  int fd = fd_;
  // fd_ is cleared before closing, so a failed close is not repeated by the destructor; finished_
  // then stays false, and the destructor removes the file.
  fd_ = -1;
  if (::close(fd) != 0) ThrowSystemError("Cannot write WAV file", path_, errno);
  finished_ = true;
}

}  // namespace talvorin

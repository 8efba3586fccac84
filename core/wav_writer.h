// A 16-bit mono PCM RIFF WAV file written as samples arrive.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/files.h"

namespace talvorin {

class WavWriter {
 public:
  // Largest data size a RIFF header can describe.
  static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

  // Creates the file, replacing any file at `path`, and writes a provisional
  // header. Throws talvorin::Error naming the file.
  WavWriter(std::string path, int sample_rate, std::uint64_t max_data_bytes = kMaxDataBytes);
  // The same for the file `name` of `folder` (whose descriptor must stay
  // open as long as the writer).
  WavWriter(const FolderRef& folder, std::string name, int sample_rate,
            std::uint64_t max_data_bytes = kMaxDataBytes);
  // A writer destroyed before Finish() succeeded removes its file.
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Appends samples. Throws talvorin::Error when writing fails or when the
  // audio would pass `max_data_bytes`.
  void Append(std::span<const std::int16_t> samples);
  // Writes the samples appended so far to the file, so that a reader sees
  // them. Throws talvorin::Error.
  void Flush();
  // Completes the header and closes the file. Throws talvorin::Error.
  void Finish();

  std::uint64_t data_bytes() const { return data_bytes_; }
  const std::string& path() const { return path_; }

 private:
  void WriteAt(const unsigned char* bytes, std::size_t size, std::uint64_t offset);

  std::string path_;  // for messages
  int folder_fd_;
  std::string name_;  // in the folder of folder_fd_
  int fd_ = -1;
  bool regular_file_ = false;
  bool finished_ = false;
  int header_rate_ = 0;
  std::uint64_t max_data_bytes_;
  std::uint64_t data_bytes_ = 0;
  std::vector<unsigned char> buffer_;
};

}  // namespace talvorin

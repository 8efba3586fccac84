// Streaming sample-rate conversion of 16-bit mono audio (libsoxr).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct soxr;

namespace talvorin {

class Resampler {
 public:
  // Throws talvorin::Error when libsoxr refuses the rates.
  Resampler(double input_rate, double output_rate);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts `input` and appends to `output` what is ready so far; the
  // filter keeps a short tail back until Finish().
  void Push(std::span<const std::int16_t> input, std::vector<std::int16_t>& output);
  // Appends the tail. Push() may not be called afterwards.
  void Finish(std::vector<std::int16_t>& output);

 private:
  void Run(const std::int16_t* input, std::size_t count, std::vector<std::int16_t>& output);

  soxr* soxr_ = nullptr;
  double ratio_;
};

}  // namespace talvorin

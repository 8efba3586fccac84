#include "speech/resampler.h"

#include <soxr.h>

#include <cmath>
#include <string>

#include "util/error.h"

namespace talvorin {

Resampler::Resampler(double input_rate, double output_rate) : ratio_(output_rate / input_rate) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  // Without dither (random noise), the same input gives the same samples
  // and silence stays silent.
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  soxr_ = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, &runtime);
  if (error != nullptr || soxr_ == nullptr) {
    if (soxr_ != nullptr) soxr_delete(soxr_);
    throw Error("Cannot resample from " + std::to_string(input_rate) + " to " +
                std::to_string(output_rate) + " samples per second: " +
                (error ? error : "libsoxr refused"));
  }
}

Resampler::~Resampler() { soxr_delete(soxr_); }

void Resampler::Push(std::span<const std::int16_t> input, std::vector<std::int16_t>& output) {
  if (!input.empty()) Run(input.data(), input.size(), output);
}

void Resampler::Finish(std::vector<std::int16_t>& output) { Run(nullptr, 0, output); }

void Resampler::Run(const std::int16_t* input, std::size_t count,
                    std::vector<std::int16_t>& output) {
  // Room for this input's share plus what the filter still holds.
  const std::size_t room = static_cast<std::size_t>(std::ceil(count * ratio_)) + 4096;
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t start = output.size();
    output.resize(start + room);
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t error =
        soxr_process(soxr_, input ? input + consumed : nullptr, input ? count - consumed : 0,
                     &used, output.data() + start, room, &made);
    output.resize(start + made);
    if (error != nullptr) throw Error(std::string("Cannot resample the speech: ") + error);
    consumed += used;
    // Input is done when all of it was taken; the tail is done when a
    // call leaves room unused.
    if (input ? consumed >= count && made < room : made < room) return;
  }
}

}  // namespace talvorin

// Feeds arbitrary bytes to the presentation reader, as `talvorin text` reads
// them, with the office conversion turned off. Any outcome but text or a
// talvorin::Error is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "reader/presentation_reader.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    talvorin::ReadPresentationBytes(std::span<const unsigned char>(data, size), "fuzz.pptx",
                                    /*allow_office_conversion=*/false);
  } catch (const talvorin::Error&) {
    // A clear refusal is a correct answer.
  }
  return 0;
}

// Feeds arbitrary bytes to the presentation reader as the markup of the one
// slide of an otherwise well-formed package, so that the fuzzer spends its
// time in the XML handling instead of failing the zip checksums. The
// package goes through the same entry point as `talvorin text`.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "reader/presentation_package.h"
#include "reader/presentation_reader.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string package = talvorin::BuildPresentationPackage(
      std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    talvorin::ReadPresentationBytes(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(package.data()),
                                       package.size()),
        "fuzz-slide.pptx", /*allow_office_conversion=*/false);
  } catch (const talvorin::Error&) {
    // A clear refusal is a correct answer.
  }
  return 0;
}

// Feeds arbitrary bytes to the presentation reader as the content.xml of an
// otherwise well-formed OpenDocument presentation, so that the fuzzer spends
// its time in the OpenDocument reading instead of failing the zip checksums.
// The package goes through the same entry point as `talvorin text`.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "reader/presentation_package.h"
#include "reader/presentation_reader.h"
#include "util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string package = talvorin::BuildZip({
      {"mimetype", "application/vnd.oasis.opendocument.presentation"},
      {"content.xml", std::string(reinterpret_cast<const char*>(data), size)},
  });
  try {
    talvorin::ReadPresentationBytes(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(package.data()),
                                       package.size()),
        "fuzz-content.odp", /*allow_office_conversion=*/false);
  } catch (const talvorin::Error&) {
    // A clear refusal is a correct answer.
  }
  return 0;
}

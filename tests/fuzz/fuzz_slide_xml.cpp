// Feeds arbitrary bytes to the presentation reader as the markup of the one
// slide of an otherwise well-formed package, so that the fuzzer spends its
// time in the XML handling instead of failing the zip checksums. The
// package goes through the same entry point as `talvorin text`.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pipeline/presentation_reader.h"
#include "util/error.h"

namespace {

const char kContentTypes[] =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
const char kRootRels[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>";
const char kPresentation[] =
    "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/></p:sldIdLst></p:presentation>";
const char kPresentationRels[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/slide\" Target=\"slides/slide1.xml\"/></Relationships>";

// The package with `slide` as its slide part, stored uncompressed; empty
// when libzip fails.
std::vector<unsigned char> Package(const std::uint8_t* slide, std::size_t size) {
  std::vector<unsigned char> bytes;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = buffer != nullptr ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  if (zip == nullptr) {
    if (buffer != nullptr) zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
  }
  zip_source_keep(buffer);
  const std::pair<const char*, std::string> parts[] = {
      {"[Content_Types].xml", kContentTypes},
      {"_rels/.rels", kRootRels},
      {"ppt/presentation.xml", kPresentation},
      {"ppt/_rels/presentation.xml.rels", kPresentationRels},
      {"ppt/slides/slide1.xml", std::string(reinterpret_cast<const char*>(slide), size)},
  };
  bool ok = true;
  for (const auto& [name, content] : parts) {
    zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
    const zip_int64_t index = src != nullptr ? zip_file_add(zip, name, src, 0) : -1;
    if (index < 0) {
      if (src != nullptr) zip_source_free(src);
      ok = false;
      break;
    }
    zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
  }
  if (!ok || zip_close(zip) != 0) {
    zip_discard(zip);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
  }
  if (zip_source_open(buffer) == 0) {
    unsigned char chunk[65536];
    zip_int64_t n;
    while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> package = Package(data, size);
  if (package.empty()) return 0;
  try {
    talvorin::ReadPresentationBytes(package, "fuzz-slide.pptx", /*allow_office_conversion=*/false);
  } catch (const talvorin::Error&) {
    // A clear refusal is a correct answer.
  }
  return 0;
}

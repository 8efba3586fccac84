#include "reader/presentation_package.h"

#include <zip.h>

#include <memory>
#include <utility>

#include "util/error.h"

namespace talvorin {
namespace {

constexpr char kPml[] = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr char kDml[] = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kPkg[] = "http://schemas.openxmlformats.org/package/2006/relationships";

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

[[noreturn]] void ThrowBuildError(zip_error_t* error) {
  const std::string reason = zip_error_strerror(error);
  zip_error_fini(error);
  throw Error("Building", "a presentation in memory", reason);
}

}  // namespace

std::string TextSlideMarkup(const std::vector<std::string>& boxes) {
  std::string tree;
  for (const std::string& box : boxes) {
    tree += "<p:sp><p:nvSpPr/><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>" + XmlEscape(box) +
            "</a:t></a:r></a:p></p:txBody></p:sp>";
  }
  return std::string("<p:sld xmlns:a=\"") + kDml + "\" xmlns:p=\"" + kPml +
         "\"><p:cSld><p:spTree><p:nvGrpSpPr/>" + tree + "</p:spTree></p:cSld></p:sld>";
}

std::string BuildPresentationPackage(std::string_view slide_markup) {
  const std::pair<const char*, std::string> parts[] = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>"
       "<Override PartName=\"/ppt/slides/slide1.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.presentationml.slide+xml\"/></Types>"},
      {"_rels/.rels", std::string("<Relationships xmlns=\"") + kPkg +
                          "\"><Relationship Id=\"rId1\" Type=\"" + kRel +
                          "/officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>"},
      {"ppt/presentation.xml", std::string("<p:presentation xmlns:p=\"") + kPml +
                                   "\" xmlns:r=\"" + kRel +
                                   "\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/>"
                                   "</p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels",
       std::string("<Relationships xmlns=\"") + kPkg + "\"><Relationship Id=\"rId2\" Type=\"" +
           kRel + "/slide\" Target=\"slides/slide1.xml\"/></Relationships>"},
      {"ppt/slides/slide1.xml", std::string(slide_markup)},
  };
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& [name, content] : parts) list.emplace_back(name, content);
  return BuildZip(list);
}

std::string BuildZip(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) ThrowBuildError(&error);
  // The archive takes a reference on open and drops it on close; ours stays.
  zip_source_keep(buffer.get());
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer.get());
    ThrowBuildError(&error);
  }
  for (const auto& [name, content] : parts) {
    zip_source_t* part = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index =
        part != nullptr ? zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 || zip_set_file_compression(archive, index, ZIP_CM_STORE, 0) < 0) {
      if (part != nullptr && index < 0) zip_source_free(part);
      zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
      zip_discard(archive);
      ThrowBuildError(&error);
    }
  }
  if (zip_close(archive) != 0) {
    zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
    zip_discard(archive);
    ThrowBuildError(&error);
  }

  std::string bytes;
  if (zip_source_open(buffer.get()) < 0) ThrowBuildError(zip_source_error(buffer.get()));
  zip_source_seek(buffer.get(), 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer.get());
  zip_source_seek(buffer.get(), 0, SEEK_SET);
  if (size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    if (zip_source_read(buffer.get(), bytes.data(), bytes.size()) != size) {
      zip_source_close(buffer.get());
      ThrowBuildError(zip_source_error(buffer.get()));
    }
  }
  zip_source_close(buffer.get());
  zip_error_fini(&error);
  return bytes;
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace talvorin

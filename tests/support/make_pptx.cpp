#include "support/make_pptx.h"

#include <zip.h>

#include <stdexcept>
#include <utility>

namespace talvorin::testing {
namespace {

const std::string kPml = "http://schemas.openxmlformats.org/presentationml/2006/main";
const std::string kDml = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void WriteTextPresentation(const std::string& path, const std::vector<std::string>& boxes) {
  std::string tree;
  for (const std::string& box : boxes) {
    tree += "<p:sp><p:nvSpPr/><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>" + Escape(box) +
            "</a:t></a:r></a:p></p:txBody></p:sp>";
  }
  const std::pair<std::string, std::string> parts[] = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", "<Relationships xmlns=\"" + kPkgRel + "\"><Relationship Id=\"rId1\" Type=\"" +
                          kRel + "/officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>"},
      {"ppt/presentation.xml", "<p:presentation xmlns:p=\"" + kPml + "\" xmlns:r=\"" + kRel +
                                   "\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/>"
                                   "</p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels",
       "<Relationships xmlns=\"" + kPkgRel + "\"><Relationship Id=\"rId2\" Type=\"" + kRel +
           "/slide\" Target=\"slides/slide1.xml\"/></Relationships>"},
      {"ppt/slides/slide1.xml", "<p:sld xmlns:a=\"" + kDml + "\" xmlns:p=\"" + kPml +
                                    "\"><p:cSld><p:spTree><p:nvGrpSpPr/>" + tree +
                                    "</p:spTree></p:cSld></p:sld>"},
  };
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, content] : parts) {
    zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
    if (src == nullptr || zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      if (src != nullptr) zip_source_free(src);
      zip_discard(zip);
      throw std::runtime_error("cannot add " + name + " to " + path);
    }
  }
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace talvorin::testing

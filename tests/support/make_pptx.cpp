/*
 * Builds OOXML presentation packages as strings and writes them to disk. WriteTextPresentation
 * hands one slide's markup to BuildPresentationPackage. WriteDeck assembles every part itself:
 * slides, notes pages, relationship lists, optional core properties and content types. It collects
 * them as name/content pairs and zips them with BuildZip. Slides are numbered from 1 in deck
 * order, and that number ties together each slide's part name, relationship id, content-type
 * override and notes page.
 */
#include "support/make_pptx.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "reader/presentation_package.h"

namespace talvorin::testing {
namespace {

// Namespace URIs written into the generated parts' xmlns attributes and relationship Type values.
constexpr char kPml[] = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr char kDml[] = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kPkg[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// The stream is never checked after opening, but a failed open leaves it failed, so the flush
// check also turns an unwritable path into the "cannot write" error.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// A shape holding `text` as one paragraph, standing for placeholder
// `placeholder` (none when empty), its run marked with `language` (none
// when empty).
std::string Shape(const std::string& placeholder, const std::string& text,
                  const std::string& language = "") {
  // Only `text` goes through XmlEscape; the placeholder type and language are spliced into
  // attribute values as given. Example: Shape("title", "Hi") yields one p:sp holding <p:ph
  // type="title"/> and <a:t>Hi</a:t>.
  const std::string ph = placeholder.empty() ? "" : "<p:ph type=\"" + placeholder + "\"/>";
  const std::string properties = language.empty() ? "" : "<a:rPr lang=\"" + language + "\"/>";
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + ph +
         "</p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r>" + properties + "<a:t>" +
         XmlEscape(text) + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// `root` is the element's local name: "sld" for a slide, "notes" for a notes page. Both share the
// cSld/spTree frame and declare the a: and p: prefixes that Shape uses.
std::string Page(const char* root, const std::string& shapes) {
  return std::string("<p:") + root + " xmlns:a=\"" + kDml + "\" xmlns:p=\"" + kPml +
         "\"><p:cSld><p:spTree><p:nvGrpSpPr/>" + shapes + "</p:spTree></p:cSld></p:" + root + ">";
}

std::string Relationships(const std::string& list) {
  return std::string("<Relationships xmlns=\"") + kPkg + "\">" + list + "</Relationships>";
}

std::string Relationship(const std::string& id, const std::string& type,
                         const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

}  // namespace

void WriteTextPresentation(const std::string& path, const std::vector<std::string>& boxes) {
  WriteBytes(path, BuildPresentationPackage(TextSlideMarkup(boxes)));
}

void WriteDeck(const std::string& path, const Deck& deck) {
  std::vector<std::pair<std::string, std::string>> parts;
  std::string overrides;
  std::string slide_list;
  std::string slide_rels;
  // Example: for the second slide i is 1, so n is "2". That gives part ppt/slides/slide2.xml,
  // relationship rId2, sldId 257 (ids start at 256) and, with notes, notesSlides/notesSlide2.xml.
  for (std::size_t i = 0; i < deck.slides.size(); ++i) {
    const DeckSlide& slide = deck.slides[i];
    const std::string n = std::to_string(i + 1);
    overrides += "<Override PartName=\"/ppt/slides/slide" + n +
                 ".xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.presentationml.slide+xml\"/>";
    // The r:id here must name the same relationship that slide_rels gets on the next line; both
    // are built from n.
    slide_list += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
    slide_rels += Relationship("rId" + n, std::string(kRel) + "/slide", "slides/slide" + n + ".xml");
    // The title shape comes first, then each box in order, all marked with the deck's language.
    std::string shapes = slide.title.empty() ? "" : Shape("title", slide.title, deck.language);
    for (const std::string& box : slide.boxes) shapes += Shape("", box, deck.language);
    parts.emplace_back("ppt/slides/slide" + n + ".xml", Page("sld", shapes));
    // Only slides with notes get a .rels part, and its sole entry, rId1, points at the notes page.
    // The notes page holds an empty slide-image placeholder and then the body; its runs carry no
    // language mark.
    if (!slide.notes.empty()) {
      parts.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels",
                         Relationships(Relationship("rId1", std::string(kRel) + "/notesSlide",
                                                    "../notesSlides/notesSlide" + n + ".xml")));
      parts.emplace_back("ppt/notesSlides/notesSlide" + n + ".xml",
                         Page("notes", Shape("sldImg", "") + Shape("body", slide.notes)));
    }
  }
  std::string root_rels = Relationship("rId1", std::string(kRel) + "/officeDocument",
                                       "ppt/presentation.xml");
  // Both dc:title and dc:creator are written whenever either is set, the other one empty.
  if (!deck.title.empty() || !deck.author.empty()) {
    root_rels += Relationship(
        "rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
        "docProps/core.xml");
    parts.emplace_back(
        "docProps/core.xml",
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
        "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
            XmlEscape(deck.title) + "</dc:title><dc:creator>" + XmlEscape(deck.author) +
            "</dc:creator></cp:coreProperties>");
  }
  // The presentation's relationships list exactly the slides; with no slides, both this list and
  // sldIdLst are empty.
  parts.emplace_back("ppt/_rels/presentation.xml.rels", Relationships(slide_rels));
  parts.emplace_back("ppt/presentation.xml", std::string("<p:presentation xmlns:p=\"") + kPml +
                                                 "\" xmlns:r=\"" + kRel + "\"><p:sldIdLst>" +
                                                 slide_list + "</p:sldIdLst></p:presentation>");
  parts.emplace_back("_rels/.rels", Relationships(root_rels));
  // Content types are built last because they need the slide overrides from the loop. They are
  // inserted at the front so they are BuildZip's first entry. Notes and core-properties parts get
  // no Override, so they fall under the application/xml default.
  parts.insert(parts.begin(),
               {"[Content_Types].xml",
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>" +
                    overrides + "</Types>"});
  WriteBytes(path, BuildZip(parts));
}

}  // namespace talvorin::testing

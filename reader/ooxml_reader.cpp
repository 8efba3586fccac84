#include "reader/ooxml_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/ooxml_xml.h"
#include "util/blanks.h"
#include "util/error.h"

namespace talvorin::ooxml {
namespace {

constexpr std::string_view kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
};

// mc:Choice branches are taken only when every namespace they require is one
// of these families.
constexpr std::string_view kUnderstoodNamespacePrefixes[] = {
    "http://schemas.microsoft.com/office/",
    "http://schemas.openxmlformats.org/",
};

// The package namespaces of Office 2007's test versions.
constexpr std::string_view kPreStandardPackageNs = "http://schemas.microsoft.com/package/2005/";

// mc:AlternateContent nested deeper than this inside one another gives nothing.
constexpr int kMaxAlternateContentDepth = 8;

struct Relationship {
  std::string type;
  std::string target;
  bool external = false;
};
// The relationships of one part, in document order; for a repeated Id the
// first one counts.
struct Relationships {
  std::vector<Relationship> list;
  std::unordered_map<std::string, std::size_t> by_id;

  const Relationship* Find(const std::string& id) const {
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &list[it->second];
  }
};

// A part's tree together with the bytes it points into.
struct XmlPart {
  std::string bytes;
  pugi::xml_document doc;
};

void LoadPart(ZipArchive& zip, std::uint64_t index, XmlPart& part, const std::string& what,
              bool keep_blank_text = true) {
  part.bytes = zip.Read(index, kMaxXmlPartSize);
  ParsePart(
      part.bytes, part.doc, what, [&] { return zip.Read(index, kMaxXmlPartSize); },
      keep_blank_text);
}

// The relationships of `part`; none when its .rels part is absent.
Relationships ReadRelationships(ZipArchive& zip, std::string_view part) {
  Relationships rels;
  const std::string rels_part = RelationshipsPartOf(part);
  const auto index = zip.Find(rels_part);
  if (!index) return rels;
  XmlPart doc;
  LoadPart(zip, *index, doc, "relationships part '" + rels_part + "'");
  const Scope root(doc.doc.document_element());
  if (!root.Is(Ns::kPackageRels, "Relationships")) {
    // Test versions of Office 2007 wrote packages in namespaces of their own.
    const std::string_view uri = root.NamespaceUri();
    if (uri.substr(0, kPreStandardPackageNs.size()) == kPreStandardPackageNs) {
      throw Error("relationships part '" + rels_part + "' is in an old namespace from before " +
                  "the Office Open XML standard ('" + std::string(uri) +
                  "'), which is not supported; save the presentation again");
    }
    throw Error("relationships part '" + rels_part +
                "' is not in the Office Open XML relationships format (root element '" +
                root.node().name() + "')");
  }
  for (pugi::xml_node n : root.node().children()) {
    const Scope child(n, root);
    if (!child.Is(Ns::kPackageRels, "Relationship")) continue;
    Relationship rel;
    rel.type = n.attribute("Type").value();
    rel.target = n.attribute("Target").value();
    rel.external = std::string_view(n.attribute("TargetMode").value()) == "External";
    if (rels.by_id.emplace(n.attribute("Id").value(), rels.list.size()).second) {
      rels.list.push_back(std::move(rel));
    }
  }
  return rels;
}

bool Understood(std::string_view uri) {
  for (std::string_view p : kUnderstoodNamespacePrefixes) {
    if (uri.substr(0, p.size()) == p) return true;
  }
  return false;
}

// Whether every prefix in the Requires list of an mc:Choice names an
// understood namespace.
bool ChoiceUnderstood(const Scope& choice) {
  const std::string_view requires_list = choice.node().attribute("Requires").value();
  std::size_t i = 0;
  while (i < requires_list.size()) {
    const std::size_t start = requires_list.find_first_not_of(" \t\r\n", i);
    if (start == std::string_view::npos) break;
    std::size_t end = requires_list.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = requires_list.size();
    if (!Understood(choice.Lookup(requires_list.substr(start, end - start)))) return false;
    i = end;
  }
  return true;
}

// Where the reading streams: hands on the text gathered so far and then
// `run`, a text run's text straight from the parsed part (never copied).
// Null where the text is gathered whole.
using Drain = std::function<void(std::string_view run)>;

void AppendParagraph(const Scope& paragraph, std::string& out, const Drain* drain,
                     LanguageTally* languages) {
  for (pugi::xml_node n : paragraph.node().children()) {
    if (n.type() != pugi::node_element) continue;
    const Scope item(n, paragraph);
    if (item.Is(Ns::kDrawing, "r") || item.Is(Ns::kDrawing, "fld")) {
      std::string_view language;
      std::size_t characters = 0;
      for (pugi::xml_node t : n.children()) {
        if (t.type() != pugi::node_element) continue;
        const Scope child(t, item);
        if (child.Is(Ns::kDrawing, "rPr")) {
          language = t.attribute("lang").value();
        } else if (child.Is(Ns::kDrawing, "t")) {
          if (drain == nullptr) {
            const std::size_t before = out.size();
            AppendText(t, out);
            characters += out.size() - before;
            continue;
          }
          for (pugi::xml_node c : t.children()) {
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
              characters += std::strlen(c.value());
              (*drain)(c.value());
            }
          }
        }
      }
      if (languages != nullptr && !language.empty()) languages->Add(language, characters);
    } else if (item.Is(Ns::kDrawing, "br")) {
      out += '\v';
    }
  }
}

void AppendShape(const Scope& shape, std::string& out, const Drain* drain,
                 LanguageTally* languages) {
  for (pugi::xml_node n : shape.node().children()) {
    if (n.type() != pugi::node_element) continue;
    const Scope body(n, shape);
    if (!body.Is(Ns::kPresentation, "txBody")) continue;
    bool first = true;
    for (pugi::xml_node p : n.children()) {
      if (p.type() != pugi::node_element) continue;
      const Scope paragraph(p, body);
      if (!paragraph.Is(Ns::kDrawing, "p")) continue;
      if (!first) out += '\r';
      first = false;
      AppendParagraph(paragraph, out, drain, languages);
    }
    break;  // only the first text body counts
  }
  out += ' ';
}

// The type of the placeholder a shape stands for ("title", "body", ...;
// "obj" when the type is left out), or empty text for a plain shape.
std::string_view PlaceholderType(const Scope& shape);

// What is read from a shape tree: the text, and the text of its first title
// placeholder. With `only_placeholder`, only shapes standing for that kind
// of placeholder are read (a notes page's "body").
struct ShapeReading {
  std::string& out;
  std::string title;
  bool has_title = false;
  std::string_view only_placeholder;
  // Where the text streams: called inside shapes whose text need not be
  // looked at afterwards (not the title being taken).
  const Drain* drain = nullptr;
  // A slide marked hidden gives nothing and is only marked so.
  bool skip_hidden = false;
  bool hidden = false;
  // With `want_first_text`, the text of the first shape that has any, on one
  // line (see ReadOptions::untitled_slides_lost_their_titles).
  bool want_first_text = false;
  std::string first_text;
  // Counts the languages the text is marked with, when set.
  LanguageTally* languages = nullptr;
};

// The shapes directly inside `container` (a shape tree, or the branch taken
// from an mc:AlternateContent within it).
void AppendShapes(const Scope& container, ShapeReading& reading, int depth) {
  for (pugi::xml_node n : container.node().children()) {
    if (n.type() != pugi::node_element) continue;
    const Scope item(n, container);
    if (item.Is(Ns::kPresentation, "sp")) {
      const std::string_view placeholder = PlaceholderType(item);
      if (!reading.only_placeholder.empty() && placeholder != reading.only_placeholder) continue;
      const std::size_t start = reading.out.size();
      const bool title = !reading.has_title && (placeholder == "title" || placeholder == "ctrTitle");
      const bool first_text = reading.want_first_text && reading.first_text.empty();
      AppendShape(item, reading.out, title || first_text ? nullptr : reading.drain,
                  reading.languages);
      if (title) {
        reading.has_title = true;
        reading.title = TitleText(std::string_view(reading.out).substr(start));
      }
      if (first_text) reading.first_text = TitleText(std::string_view(reading.out).substr(start));
    } else if (item.Is(Ns::kCompatibility, "AlternateContent") &&
               depth < kMaxAlternateContentDepth) {
      pugi::xml_node taken;
      for (pugi::xml_node b : n.children()) {
        if (b.type() != pugi::node_element) continue;
        const Scope branch(b, item);
        if ((branch.Is(Ns::kCompatibility, "Choice") && ChoiceUnderstood(branch)) ||
            branch.Is(Ns::kCompatibility, "Fallback")) {
          taken = b;
          break;
        }
      }
      if (taken) AppendShapes(Scope(taken, item), reading, depth + 1);
    }
    // Groups, graphic frames, pictures, connectors and the rest give nothing.
  }
}

// The first child of `parent` that is `local` in `ns`, as a node (null if none).
pugi::xml_node ChildNamed(const Scope& parent, Ns ns, std::string_view local) {
  for (pugi::xml_node n : parent.node().children()) {
    if (n.type() == pugi::node_element && Scope(n, parent).Is(ns, local)) return n;
  }
  return {};
}

std::string_view PlaceholderType(const Scope& shape) {
  const pugi::xml_node properties = ChildNamed(shape, Ns::kPresentation, "nvSpPr");
  if (!properties) return {};
  const Scope properties_scope(properties, shape);
  const pugi::xml_node application = ChildNamed(properties_scope, Ns::kPresentation, "nvPr");
  if (!application) return {};
  const Scope application_scope(application, properties_scope);
  const pugi::xml_node placeholder = ChildNamed(application_scope, Ns::kPresentation, "ph");
  if (!placeholder) return {};
  const std::string_view type = placeholder.attribute("type").value();
  return type.empty() ? std::string_view("obj") : type;
}

// The zip entry of the page `part`; `what` names it in the error.
std::uint64_t FindPage(const ZipArchive& zip, const std::string& part, const std::string& what) {
  const auto index = zip.Find(part);
  if (!index) throw Error(what + " missing");
  return *index;
}

// Reads the shapes of a page: the slide or notes page in the zip entry
// `index`, whose root element must be `root_name` (`page_kind` names it in
// errors).
void AppendPage(ZipArchive& zip, std::uint64_t index, const std::string& what,
                std::string_view root_name, const char* page_kind, ShapeReading& reading) {
  XmlPart doc;
  LoadPart(zip, index, doc, what);
  const Scope root(doc.doc.document_element());
  if (!root.Is(Ns::kPresentation, root_name)) {
    throw Error(what + " is not a " + page_kind + " (its root element is '" +
                std::string(root.node().name()) + "')");
  }
  if (reading.skip_hidden) {
    // show is an xsd:boolean without a namespace; absent means shown.
    const std::string_view show = root.node().attribute("show").value();
    if (show == "0" || show == "false") {
      reading.hidden = true;
      return;
    }
  }
  const pugi::xml_node common = ChildNamed(root, Ns::kPresentation, "cSld");
  if (!common) return;
  const Scope common_scope(common, root);
  const pugi::xml_node tree = ChildNamed(common_scope, Ns::kPresentation, "spTree");
  if (!tree) return;
  AppendShapes(Scope(tree, common_scope), reading, 0);
}

constexpr std::string_view kNotesSlideTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/notesSlide",
};

// What a slide's shapes say of its title.
struct SlideTitle {
  std::string title;       // its title placeholder's text
  bool has_title = false;  // whether it has a title placeholder
  std::string first_text;  // when asked for: its first shape's text
};

// Appends the text of the slide `part` (in the zip entry `index`), and with
// `notes` the text of its notes page's body placeholder right after it;
// returns what it found of the slide's title, or nothing when `skip_hidden`
// is set and the slide is marked hidden (then it appends nothing).
std::optional<SlideTitle> AppendSlide(ZipArchive& zip, const std::string& part,
                                      std::uint64_t index, const std::string& what, bool notes,
                                      bool want_first_text, bool skip_hidden, std::string& out,
                                      const Drain* drain, LanguageTally* languages) {
  ShapeReading slide{out, {}, false, {}, drain, skip_hidden, false, want_first_text, {}, languages};
  AppendPage(zip, index, what, "sld", "slide", slide);
  if (slide.hidden) return std::nullopt;
  SlideTitle found{std::move(slide.title), slide.has_title, std::move(slide.first_text)};
  if (!notes) return found;
  const Relationships rels = ReadRelationships(zip, part);
  for (const Relationship& rel : rels.list) {
    if (rel.external || std::find(std::begin(kNotesSlideTypes), std::end(kNotesSlideTypes),
                                  rel.type) == std::end(kNotesSlideTypes)) {
      continue;
    }
    const auto notes_part = ResolveTarget(part, rel.target);
    if (!notes_part || notes_part->empty()) {
      throw Error(what + ": its notes page '" + rel.target + "' lies outside the package");
    }
    ShapeReading body{out, {}, false, "body", drain, false, false, false, {}, languages};
    const std::string notes_what = "the notes of " + what + " (" + *notes_part + ")";
    AppendPage(zip, FindPage(zip, *notes_part, notes_what), notes_what, "notes", "notes page",
               body);
    break;
  }
  return found;
}

constexpr std::string_view kCorePropertiesTypes[] = {
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
    "http://schemas.openxmlformats.org/officedocument/2006/relationships/metadata/core-properties",
};
constexpr std::string_view kDublinCore = "http://purl.org/dc/elements/1.1/";

// The title and the author of the document properties, when the package has
// them; a properties part that cannot be read leaves both empty, as they
// are no part of the text.
void ReadCoreProperties(ZipArchive& zip, PresentationContent& content) {
  try {
    const Relationships rels = ReadRelationships(zip, "");
    for (const Relationship& rel : rels.list) {
      if (rel.external || std::find(std::begin(kCorePropertiesTypes),
                                    std::end(kCorePropertiesTypes),
                                    rel.type) == std::end(kCorePropertiesTypes)) {
        continue;
      }
      const auto part = ResolveTarget("", rel.target);
      const auto index = part ? zip.Find(*part) : std::nullopt;
      if (!index) return;
      XmlPart doc;
      LoadPart(zip, *index, doc, "document properties '" + *part + "'");
      const Scope root(doc.doc.document_element());
      for (pugi::xml_node n : root.node().children()) {
        if (n.type() != pugi::node_element) continue;
        const Scope item(n, root);
        if (item.NamespaceUri() != kDublinCore) continue;
        const std::string_view name = n.name();
        const std::string_view local = name.substr(name.find(':') + 1);
        std::string value;
        AppendText(n, value);
        if (local == "title") content.title = TitleText(value);
        if (local == "creator") content.author = TitleText(value);
      }
      return;
    }
  } catch (const Error&) {
  }
}

// What the user is told of a slide list that names slide parts again: the
// first few such parts in list order, each with how often it is listed.
std::string RepeatedSlidesNotice(const std::vector<std::string>& parts,
                                 const std::vector<std::uint64_t>& listed) {
  std::vector<std::size_t> repeated;
  for (std::size_t k = 0; k < listed.size(); ++k) {
    if (listed[k] > 1) repeated.push_back(k);
  }
  constexpr std::size_t kNamed = 3;
  std::string named;
  for (std::size_t k = 0; k < repeated.size() && k < kNamed; ++k) {
    if (k > 0) named += ", ";
    named += "'" + parts[repeated[k]] + "' " + std::to_string(listed[repeated[k]]) + " times";
  }
  if (repeated.size() > kNamed) {
    named += " and " + std::to_string(repeated.size() - kNamed) + " more";
  }
  return "the slide list names " +
         (repeated.size() == 1 ? std::string("a slide")
                               : std::to_string(repeated.size()) + " slides") +
         " more than once (" + named + "); each slide is read once";
}

std::string DescribeNonPresentation(std::string_view root_name) {
  std::string_view local = root_name.substr(root_name.find(':') + 1);
  if (local == "document") return "a word-processing document";
  if (local == "workbook") return "a spreadsheet";
  return "'" + std::string(root_name) + "'";
}

}  // namespace

std::string TitleText(std::string_view shape_text) {
  std::string title;
  AppendCollapsingBlanks(title, shape_text, " \t\r\n\v");
  TrimTrailingSpaces(title);
  return title;
}

void CheckTextSize(std::uint64_t size, std::size_t slide_index) {
  if (size > kMaxTextSize) {
    throw Error("the text is too long (more than " + std::to_string(kMaxTextSize >> 20) +
                " MB) at slide " + std::to_string(slide_index + 1));
  }
}

std::string RelationshipsPartOf(std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : part.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(name) + ".rels";
}

std::optional<std::string> ResolveTarget(std::string_view source_part, std::string_view target) {
  target = target.substr(0, target.find('#'));
  std::string joined;
  if (!target.empty() && target.front() == '/') {
    joined = target.substr(1);
  } else {
    const auto slash = source_part.rfind('/');
    if (slash != std::string_view::npos) joined = source_part.substr(0, slash + 1);
    joined += target;
  }
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::optional<std::string> FindMainPart(ZipArchive& zip) {
  const Relationships rels = ReadRelationships(zip, "");
  const Relationship* main = nullptr;
  for (const Relationship& rel : rels.list) {
    for (std::string_view type : kOfficeDocumentTypes) {
      if (main == nullptr && rel.type == type && !rel.external) main = &rel;
    }
  }
  if (main == nullptr) return std::nullopt;
  auto part = ResolveTarget("", main->target);
  if (!part || part->empty()) {
    throw Error("the main part '" + main->target + "' lies outside the package");
  }
  return part;
}

PresentationContent ReadPresentationContent(ZipArchive& zip, const std::string& main_part,
                                            const ReadOptions& options) {
  const std::string what = "presentation part '" + main_part + "'";
  const auto index = zip.Find(main_part);
  if (!index) throw Error("no presentation part ('" + main_part + "' is missing)");
  XmlPart doc;
  LoadPart(zip, *index, doc, what, /*keep_blank_text=*/false);
  const Scope root(doc.doc.document_element());
  if (!root.Is(Ns::kPresentation, "presentation")) {
    throw Error("not a presentation: the main part '" + main_part + "' is " +
                DescribeNonPresentation(root.node().name()));
  }
  // The slide list may name the same relationship any number of times: each
  // entry is kept as the index of its distinct id, and each distinct slide
  // part is read once.
  std::vector<std::string> ids;
  std::vector<std::uint32_t> entries;
  {
    std::unordered_map<std::string_view, std::uint32_t> id_index;
    if (const pugi::xml_node list = ChildNamed(root, Ns::kPresentation, "sldIdLst")) {
      const Scope list_scope(list, root);
      for (pugi::xml_node n : list.children()) {
        if (n.type() != pugi::node_element) continue;
        const Scope entry(n, list_scope);
        if (!entry.Is(Ns::kPresentation, "sldId")) continue;
        const std::string_view id = entry.Attribute(Ns::kRelationships, "id");
        const auto [it, added] =
            id_index.emplace(id, static_cast<std::uint32_t>(ids.size()));
        if (added) ids.emplace_back(id);
        entries.push_back(it->second);
      }
    }
  }
  // The document's default language: its default text style's first level.
  std::string default_language;
  if (const pugi::xml_node style = ChildNamed(root, Ns::kPresentation, "defaultTextStyle")) {
    const Scope style_scope(style, root);
    if (const pugi::xml_node level = ChildNamed(style_scope, Ns::kDrawing, "lvl1pPr")) {
      const Scope level_scope(level, style_scope);
      if (const pugi::xml_node run = ChildNamed(level_scope, Ns::kDrawing, "defRPr")) {
        default_language = run.attribute("lang").value();
      }
    }
  }
  doc.doc.reset();
  doc.bytes = std::string();
  PresentationContent content;
  content.language = default_language;
  LanguageTally languages;
  if (options.properties) ReadCoreProperties(zip, content);
  if (entries.empty()) return content;

  const Relationships rels = ReadRelationships(zip, main_part);
  std::string& text = content.text;
  const bool streams = static_cast<bool>(options.sink);
  // Text already handed to the sink; what `text` holds comes after it.
  std::uint64_t handed = 0;
  const Drain drain = [&](std::string_view run) {
    if (!text.empty()) {
      options.sink(text);
      handed += text.size();
      text.clear();
    }
    if (!run.empty()) {
      options.sink(run);
      handed += run.size();
    }
  };
  // Each distinct slide part (zip entry: names spelled differently may find
  // the same one) is read once, where the list first names it: the part
  // each id names, found when the id is first met, as an index into
  // `parts` and `listed` (how often the list names it).
  constexpr std::uint32_t kNotYet = UINT32_MAX;
  std::vector<std::uint32_t> part_of_id(ids.size(), kNotYet);
  std::unordered_map<std::uint64_t, std::uint32_t> part_index;
  std::vector<std::string> parts;
  std::vector<std::uint64_t> listed;
  // Slides without a title placeholder (index into `titles`, first text).
  bool any_title = false;
  std::vector<std::pair<std::size_t, std::string>> untitled;
  std::size_t wanted = 0;  // list entries of slides not left out by number
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto number = static_cast<std::uint32_t>(i + 1);
    if (options.slide_wanted && !options.slide_wanted(number)) continue;
    ++wanted;
    std::uint32_t& known = part_of_id[entries[i]];
    if (known != kNotYet) {
      ++listed[known];
      continue;
    }
    const std::string slide = "slide " + std::to_string(i + 1);
    const std::string& id = ids[entries[i]];
    if (id.empty()) throw Error(slide + ": the slide list entry has no relationship id");
    const Relationship* rel = rels.Find(id);
    if (rel == nullptr) throw Error(slide + ": relationship " + id + " not found");
    if (rel->external) throw Error(slide + ": relationship " + id + " points outside the package");
    auto part = ResolveTarget(main_part, rel->target);
    if (!part || part->empty()) {
      throw Error(slide + ": relationship " + id + " target '" + rel->target +
                  "' lies outside the package");
    }
    const std::string what = slide + " (" + *part + ")";
    const std::uint64_t entry = FindPage(zip, *part, what);
    const auto [it, added] = part_index.emplace(entry, static_cast<std::uint32_t>(listed.size()));
    known = it->second;
    if (!added) {
      ++listed[known];
      continue;
    }
    listed.push_back(1);
    parts.push_back(std::move(*part));
    std::optional<SlideTitle> slide_title =
        AppendSlide(zip, parts.back(), entry, what, options.notes,
                    options.untitled_slides_lost_their_titles, options.skip_hidden, text,
                    streams ? &drain : nullptr, &languages);
    if (!slide_title) continue;
    any_title = any_title || slide_title->has_title;
    if (options.untitled_slides_lost_their_titles && !slide_title->has_title) {
      untitled.emplace_back(content.titles.size(), std::move(slide_title->first_text));
    }
    content.titles.push_back(std::move(slide_title->title));
    if (streams) drain({});
    content.slides.push_back(
        {handed + text.size(), static_cast<std::uint32_t>(content.titles.size() - 1), number});
    CheckTextSize(handed + text.size(), i);
  }
  if (std::string leading = languages.Leading(); !leading.empty()) content.language = std::move(leading);
  // The entries of slides left out by choice count for nothing here.
  if (options.notice && listed.size() < wanted) {
    options.notice(RepeatedSlidesNotice(parts, listed));
  }
  // A deck with titles whose other slides lost theirs: each of those is
  // titled by its first text.
  if (any_title) {
    for (auto& [index, first_text] : untitled) content.titles[index] = std::move(first_text);
  }
  return content;
}

void LanguageTally::Add(std::string_view tag, std::size_t characters) {
  for (auto& [known, count] : counts_) {
    if (known == tag) {
      count += characters;
      return;
    }
  }
  if (counts_.size() < 64) counts_.emplace_back(std::string(tag.substr(0, 35)), characters);
}

std::string LanguageTally::Leading() const {
  const std::pair<std::string, std::size_t>* best = nullptr;
  for (const auto& entry : counts_) {
    if (best == nullptr || entry.second > best->second) best = &entry;
  }
  return best != nullptr ? best->first : std::string();
}

std::string ReadPresentation(ZipArchive& zip, const std::string& main_part) {
  return ReadPresentationContent(zip, main_part, {}).text;
}

}  // namespace talvorin::ooxml

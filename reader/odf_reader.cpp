#include "reader/odf_reader.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "reader/ooxml_xml.h"
#include "util/error.h"

namespace talvorin::odf {
namespace {

using ooxml::Ns;
using ooxml::Scope;

constexpr std::string_view kDrawNs = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";

// Shapes that LibreOffice writes to .pptx as text shapes (p:sp), each with
// the paragraphs it holds directly. Frames are told apart by what they hold;
// groups, connectors, controls, 3D scenes and the rest give nothing.
constexpr std::string_view kTextShapes[] = {
    "rect",    "ellipse", "circle", "line",         "polyline", "polygon",
    "regular-polygon", "path", "custom-shape", "caption", "measure",
};

// What a frame shows is its first child that is one of these; only a text
// box gives text.
constexpr std::string_view kFrameContents[] = {
    "text-box", "image", "object", "object-ole", "applet", "plugin", "floating-frame",
};

// Elements inside a paragraph whose content is no part of its text:
// comments, footnotes, change tracking, ruby annotations.
struct Skipped {
  Ns ns;
  std::string_view local;
};
constexpr Skipped kSkippedInParagraph[] = {
    {Ns::kOdfOffice, "annotation"}, {Ns::kOdfOffice, "annotation-end"},
    {Ns::kOdfText, "note"},         {Ns::kOdfText, "tracked-changes"},
    {Ns::kOdfText, "ruby-text"},
};

// The most spaces one text:s element gives: spaces in a row are read as
// one anyway, and a document of small elements asking for millions each
// would make huge work files of nothing.
constexpr std::uint64_t kMaxSpaceRun = 64;

template <std::size_t N>
bool IsOneOf(const Scope& element, Ns ns, const std::string_view (&names)[N]) {
  for (std::string_view name : names) {
    if (element.Is(ns, name)) return true;
  }
  return false;
}

// The first child element of `parent` that is `local` in `ns` (null if none).
pugi::xml_node ChildNamed(const Scope& parent, Ns ns, std::string_view local) {
  for (pugi::xml_node n : parent.node().children()) {
    if (n.type() == pugi::node_element && Scope(n, parent).Is(ns, local)) return n;
  }
  return {};
}

// The language a style's text properties set, as a tag ("de-DE"); empty
// when it sets none.
std::string LanguageOf(const Scope& style) {
  const pugi::xml_node properties = ChildNamed(style, Ns::kOdfStyle, "text-properties");
  if (!properties) return {};
  const Scope p(properties, style);
  const std::string_view language = p.Attribute(Ns::kOdfFormatting, "language");
  if (language.empty() || language == "none" || language == "zxx") return {};
  std::string tag(language.substr(0, 8));
  const std::string_view country = p.Attribute(Ns::kOdfFormatting, "country");
  if (!country.empty() && country != "none") {
    tag += '-';
    tag += country.substr(0, 8);
  }
  return tag;
}

// The languages of named styles, by style name.
using StyleLanguages = std::unordered_map<std::string_view, std::string>;

// Gathers the text of one slide (and its notes).
class PageText {
 public:
  PageText(std::string& out, std::size_t slide, std::uint64_t handed,
           const StyleLanguages& languages, ooxml::LanguageTally& tally)
      : out_(out), slide_(slide), handed_(handed), languages_(languages), tally_(tally) {}

  // A shape's text followed by one space, if the shape becomes a text shape;
  // returns whether it did.
  bool AppendShape(const Scope& shape) {
    if (shape.Is(Ns::kOdfDraw, "frame")) {
      for (pugi::xml_node n : shape.node().children()) {
        if (n.type() != pugi::node_element) continue;
        const Scope content(n, shape);
        if (content.Is(Ns::kOdfDraw, "text-box")) {
          AppendTextOf(content, LanguageOfShape(shape));
          return true;
        }
        if (IsOneOf(content, Ns::kOdfDraw, kFrameContents) || content.NamespaceUri() == kTableNs) {
          return false;
        }
      }
      // An empty frame is an empty placeholder when it stands for one.
      if (shape.Attribute(Ns::kOdfPresentation, "class").empty()) return false;
      out_ += ' ';
      return true;
    }
    if (IsOneOf(shape, Ns::kOdfDraw, kTextShapes)) {
      AppendTextOf(shape, LanguageOfShape(shape));
      return true;
    }
    return false;
  }

  void AppendLine(std::string_view text) {
    CheckSize(text.size());
    out_ += text;
    out_ += ' ';
  }

 private:
  void AppendTextOf(const Scope& container, std::string_view language) {
    bool first = true;
    AppendParagraphs(container, first, 0, language);
    out_ += ' ';
  }

  // The language of the style named by `element`'s `ns:local` attribute,
  // else `outer`.
  std::string_view LanguageNamed(const Scope& element, Ns ns, std::string_view local,
                                 std::string_view outer) const {
    const std::string_view name = element.Attribute(ns, local);
    if (name.empty()) return outer;
    const auto it = languages_.find(name);
    return it != languages_.end() ? std::string_view(it->second) : outer;
  }

  // A shape's own language: its presentation style's, else its graphic
  // style's.
  std::string_view LanguageOfShape(const Scope& shape) const {
    return LanguageNamed(shape, Ns::kOdfPresentation, "style-name",
                         LanguageNamed(shape, Ns::kOdfDraw, "style-name", {}));
  }

  void CheckSize(std::uint64_t more) { ooxml::CheckTextSize(handed_ + out_.size() + more, slide_); }

  static void CheckDepth(int depth) {
    if (depth > kMaxNestingDepth) {
      throw Error("text nested too deeply (more than " + std::to_string(kMaxNestingDepth) +
                  " levels of lists or spans)");
    }
  }

  // The paragraphs of a text box or shape, or of a list item in it
  // (`numbered`: an item, not a header, whose first paragraph is the one
  // numbered). An empty numbered paragraph gives one space, as LibreOffice
  // writes one after its bullet.
  void AppendParagraphs(const Scope& container, bool& first, int depth, std::string_view language,
                        bool numbered = false) {
    CheckDepth(depth);
    for (pugi::xml_node n : container.node().children()) {
      if (n.type() != pugi::node_element) continue;
      const Scope item(n, container);
      if (item.Is(Ns::kOdfText, "p") || item.Is(Ns::kOdfText, "h")) {
        if (!first) out_ += '\r';
        first = false;
        // Blanks at the start of a paragraph are dropped.
        bool after_blank = true;
        const std::size_t start = out_.size();
        AppendSpan(item, after_blank, depth + 1,
                   LanguageNamed(item, Ns::kOdfText, "style-name", language));
        if (numbered && out_.size() == start) out_ += ' ';
        numbered = false;
      } else if (item.Is(Ns::kOdfText, "list")) {
        numbered = false;
        for (pugi::xml_node e : n.children()) {
          if (e.type() != pugi::node_element) continue;
          const Scope entry(e, item);
          if (entry.Is(Ns::kOdfText, "list-item")) {
            AppendParagraphs(entry, first, depth + 1, language, true);
          } else if (entry.Is(Ns::kOdfText, "list-header")) {
            AppendParagraphs(entry, first, depth + 1, language);
          }
        }
      }
    }
  }

  // Character data: every run of blanks (space, tab, line end) becomes one
  // space, none after a blank already given.
  void AppendCharacters(std::string_view chars, bool& after_blank) {
    CheckSize(chars.size());
    for (char c : chars) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!after_blank) out_ += ' ';
        after_blank = true;
      } else {
        out_ += c;
        after_blank = false;
      }
    }
  }

  // The content of a paragraph or of an element inside one (spans, links,
  // fields: a field gives the value its producer wrote).
  // Its characters count for `language` (that of the innermost style that
  // sets one).
  void AppendSpan(const Scope& element, bool& after_blank, int depth, std::string_view language) {
    CheckDepth(depth);
    for (pugi::xml_node n : element.node().children()) {
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        const std::size_t before = out_.size();
        AppendCharacters(n.value(), after_blank);
        if (!language.empty()) tally_.Add(language, out_.size() - before);
        continue;
      }
      if (n.type() != pugi::node_element) continue;
      const Scope item(n, element);
      if (item.Is(Ns::kOdfText, "s")) {
        std::uint64_t count = 1;
        const std::string_view c = item.Attribute(Ns::kOdfText, "c");
        if (!c.empty()) {
          std::uint64_t parsed = 0;
          const auto [end, error] = std::from_chars(c.data(), c.data() + c.size(), parsed);
          if (error == std::errc() && end == c.data() + c.size()) {
            count = parsed;
          } else if (error == std::errc::result_out_of_range) {
            count = kMaxSpaceRun;
          }
        }
        count = std::min(count, kMaxSpaceRun);
        CheckSize(count);
        out_.append(static_cast<std::size_t>(count), ' ');
        after_blank = false;
      } else if (item.Is(Ns::kOdfText, "tab")) {
        out_ += '\t';
        after_blank = false;
      } else if (item.Is(Ns::kOdfText, "line-break")) {
        out_ += '\v';
        after_blank = false;
      } else if (!Skip(item)) {
        AppendSpan(item, after_blank, depth + 1,
                   LanguageNamed(item, Ns::kOdfText, "style-name", language));
      }
    }
  }

  static bool Skip(const Scope& item) {
    if (item.NamespaceUri() == kDrawNs) {
      return true;  // shapes anchored in the text
    }
    for (const Skipped& s : kSkippedInParagraph) {
      if (item.Is(s.ns, s.local)) return true;
    }
    return false;
  }

  std::string& out_;
  std::size_t slide_;
  std::uint64_t handed_;
  const StyleLanguages& languages_;
  ooxml::LanguageTally& tally_;
};

// What a drawing-page style says about the footer, slide number and date.
struct PageStyle {
  std::optional<bool> footer;
  std::optional<bool> page_number;
  std::optional<bool> date_time;
  bool hidden = false;  // presentation:visibility="hidden"
};

struct Declarations {
  std::unordered_map<std::string_view, PageStyle> styles;
  StyleLanguages languages;  // of text, paragraph and shape styles
  std::unordered_map<std::string_view, std::string> footers;
  std::unordered_map<std::string_view, std::string> fixed_dates;  // fixed date-time texts
};

std::optional<bool> Flag(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

void CollectStyles(const Scope& styles, Declarations& declarations) {
  for (pugi::xml_node n : styles.node().children()) {
    if (n.type() != pugi::node_element) continue;
    const Scope style(n, styles);
    if (!style.Is(Ns::kOdfStyle, "style")) continue;
    if (style.Attribute(Ns::kOdfStyle, "family") != "drawing-page") {
      if (std::string language = LanguageOf(style); !language.empty()) {
        declarations.languages.emplace(style.Attribute(Ns::kOdfStyle, "name"), std::move(language));
      }
      continue;
    }
    const pugi::xml_node properties = ChildNamed(style, Ns::kOdfStyle, "drawing-page-properties");
    if (!properties) continue;
    const Scope p(properties, style);
    declarations.styles.emplace(style.Attribute(Ns::kOdfStyle, "name"),
                                PageStyle{Flag(p.Attribute(Ns::kOdfPresentation, "display-footer")),
                                          Flag(p.Attribute(Ns::kOdfPresentation, "display-page-number")),
                                          Flag(p.Attribute(Ns::kOdfPresentation, "display-date-time")),
                                          p.Attribute(Ns::kOdfPresentation, "visibility") == "hidden"});
  }
}

void CollectDeclaration(const Scope& item, Declarations& declarations) {
  std::string text;
  ooxml::AppendText(item.node(), text);
  const std::string_view name = item.Attribute(Ns::kOdfPresentation, "name");
  if (item.Is(Ns::kOdfPresentation, "footer-decl")) {
    declarations.footers.emplace(name, std::move(text));
  } else if (item.Is(Ns::kOdfPresentation, "date-time-decl") &&
             item.Attribute(Ns::kOdfPresentation, "source") != "current-date") {
    declarations.fixed_dates.emplace(name, std::move(text));
  }
}

// The footer, slide number and date a page shows, after its shapes, as
// LibreOffice writes them: the footer when not turned off and not empty,
// the number when turned on, a fixed date when not turned off and not empty.
PageStyle StyleOf(const Scope& page, const Declarations& declarations) {
  const auto it = declarations.styles.find(page.Attribute(Ns::kOdfDraw, "style-name"));
  return it != declarations.styles.end() ? it->second : PageStyle{};
}

void AppendPageFields(const Scope& page, std::size_t index, const Declarations& declarations,
                      PageText& text) {
  const PageStyle style = StyleOf(page, declarations);
  if (style.footer.value_or(true)) {
    const auto it = declarations.footers.find(page.Attribute(Ns::kOdfPresentation, "use-footer-name"));
    if (it != declarations.footers.end() && !it->second.empty()) text.AppendLine(it->second);
  }
  if (style.page_number.value_or(false)) text.AppendLine(std::to_string(index + 1));
  if (style.date_time.value_or(true)) {
    const auto it =
        declarations.fixed_dates.find(page.Attribute(Ns::kOdfPresentation, "use-date-time-name"));
    if (it != declarations.fixed_dates.end() && !it->second.empty()) text.AppendLine(it->second);
  }
}

// The shapes directly in `container` (a page, notes page or hyperlink).
// With `notes_only`, only the notes placeholders. Returns the title of the
// first title placeholder when `title` is not null and none was seen.
void AppendShapes(const Scope& container, PageText& text, bool notes_only, std::string* title,
                  bool& has_title, std::string& out, int depth) {
  if (depth > 1) return;  // a hyperlink around a hyperlink: nothing
  for (pugi::xml_node n : container.node().children()) {
    if (n.type() != pugi::node_element) continue;
    const Scope shape(n, container);
    if (shape.Is(Ns::kOdfDraw, "a")) {
      AppendShapes(shape, text, notes_only, title, has_title, out, depth + 1);
      continue;
    }
    const std::string_view kind = shape.Attribute(Ns::kOdfPresentation, "class");
    if (notes_only && kind != "notes") continue;
    const std::size_t start = out.size();
    if (text.AppendShape(shape) && title != nullptr && !has_title && kind == "title") {
      has_title = true;
      *title = ooxml::TitleText(std::string_view(out).substr(start));
    }
  }
}

// Whether LibreOffice gives a page's notes page in .pptx: when it holds more
// than the slide's picture and empty placeholders.
bool HasNotesContent(const Scope& notes) {
  for (pugi::xml_node n : notes.node().children()) {
    if (n.type() != pugi::node_element) continue;
    const Scope shape(n, notes);
    if (shape.NamespaceUri() != kDrawNs || shape.Is(Ns::kOdfDraw, "page-thumbnail")) continue;
    if (shape.Attribute(Ns::kOdfPresentation, "placeholder") != "true") return true;
  }
  return false;
}

void ReadMeta(const Scope& meta, ooxml::PresentationContent& content) {
  std::string creator;
  std::string initial_creator;
  for (pugi::xml_node n : meta.node().children()) {
    if (n.type() != pugi::node_element) continue;
    const Scope item(n, meta);
    std::string value;
    if (item.Is(Ns::kDublinCore, "title")) {
      ooxml::AppendText(n, value);
      content.title = ooxml::TitleText(value);
    } else if (item.Is(Ns::kDublinCore, "creator")) {
      ooxml::AppendText(n, creator);
    } else if (item.Is(Ns::kOdfMeta, "initial-creator")) {
      ooxml::AppendText(n, initial_creator);
    } else if (item.Is(Ns::kDublinCore, "language")) {
      ooxml::AppendText(n, value);
      content.language = ooxml::TitleText(value).substr(0, 35);
    }
  }
  content.author = ooxml::TitleText(initial_creator);
  if (content.author.empty()) content.author = ooxml::TitleText(creator);
}

// The language the default style of shapes sets in `root`'s office:styles
// (styles.xml, or a flat document); empty when none.
std::string DefaultLanguage(const Scope& root) {
  const pugi::xml_node styles_node = ChildNamed(root, Ns::kOdfOffice, "styles");
  if (!styles_node) return {};
  const Scope styles(styles_node, root);
  for (pugi::xml_node n : styles_node.children()) {
    if (n.type() != pugi::node_element) continue;
    const Scope style(n, styles);
    if (style.Is(Ns::kOdfStyle, "default-style") &&
        style.Attribute(Ns::kOdfStyle, "family") == "graphic") {
      return LanguageOf(style);
    }
  }
  return {};
}

// Reads the pages of a document whose root is office:document-content or
// office:document (flat). The language most of the text is marked with
// becomes content.language; unmarked text leaves the one already there
// (meta.xml's), else what `default_language` gives (asked only then).
void ReadDocument(const Scope& root, const ooxml::ReadOptions& options,
                  ooxml::PresentationContent& content,
                  const std::function<std::string()>& default_language) {
  const pugi::xml_node body_node = ChildNamed(root, Ns::kOdfOffice, "body");
  if (!body_node) throw Error("not a presentation: the document has no body");
  const Scope body(body_node, root);
  const pugi::xml_node presentation_node = ChildNamed(body, Ns::kOdfOffice, "presentation");
  if (!presentation_node) throw Error("not a presentation: the document body holds no slides");
  const Scope presentation(presentation_node, body);

  Declarations declarations;
  if (const pugi::xml_node styles = ChildNamed(root, Ns::kOdfOffice, "automatic-styles")) {
    CollectStyles(Scope(styles, root), declarations);
  }
  for (pugi::xml_node n : presentation_node.children()) {
    if (n.type() == pugi::node_element) CollectDeclaration(Scope(n, presentation), declarations);
  }

  std::string& out = content.text;
  std::uint64_t handed = 0;
  std::size_t index = 0;
  ooxml::LanguageTally tally;
  for (pugi::xml_node n : presentation_node.children()) {
    if (n.type() != pugi::node_element) continue;
    const Scope page(n, presentation);
    if (!page.Is(Ns::kOdfDraw, "page")) continue;
    const auto number = static_cast<std::uint32_t>(index + 1);
    if ((options.slide_wanted && !options.slide_wanted(number)) ||
        (options.skip_hidden && StyleOf(page, declarations).hidden)) {
      ++index;
      continue;
    }
    PageText text(out, index, handed, declarations.languages, tally);
    std::string title;
    bool has_title = false;
    AppendShapes(page, text, false, &title, has_title, out, 0);
    AppendPageFields(page, index, declarations, text);
    if (options.notes) {
      if (const pugi::xml_node notes = ChildNamed(page, Ns::kOdfPresentation, "notes")) {
        const Scope notes_page(notes, page);
        if (HasNotesContent(notes_page)) {
          AppendShapes(notes_page, text, true, nullptr, has_title, out, 0);
        }
      }
    }
    ooxml::CheckTextSize(handed + out.size(), index);
    if (options.sink && !out.empty()) {
      options.sink(out);
      handed += out.size();
      out.clear();
    }
    content.titles.push_back(std::move(title));
    content.slides.push_back(
        {handed + out.size(), static_cast<std::uint32_t>(content.titles.size() - 1), number});
    ++index;
  }
  if (std::string leading = tally.Leading(); !leading.empty()) {
    content.language = std::move(leading);
  } else if (content.language.empty() && default_language) {
    content.language = default_language();
  }
}

// A part's tree together with the bytes it points into.
struct XmlPart {
  std::string bytes;
  pugi::xml_document doc;
};

void LoadPart(ZipArchive& zip, std::uint64_t index, XmlPart& part, const std::string& what) {
  part.bytes = zip.Read(index, ooxml::kMaxXmlPartSize);
  ooxml::ParsePart(part.bytes, part.doc, what,
                   [&] { return zip.Read(index, ooxml::kMaxXmlPartSize); });
}

}  // namespace

ooxml::PresentationContent ReadPackage(ZipArchive& zip, const ooxml::ReadOptions& options) {
  ooxml::PresentationContent content;
  // The properties are no part of the text: a meta.xml or styles.xml that
  // cannot be read leaves them empty. styles.xml is read only when neither
  // the text nor meta.xml tells the language.
  std::function<std::string()> default_language;
  if (options.properties) {
    default_language = [&zip]() -> std::string {
      try {
        if (const auto index = zip.Find("styles.xml")) {
          XmlPart styles;
          LoadPart(zip, *index, styles, "styles.xml");
          return DefaultLanguage(Scope(styles.doc.document_element()));
        }
      } catch (const Error&) {
      }
      return {};
    };
    try {
      if (const auto index = zip.Find("meta.xml")) {
        XmlPart meta;
        LoadPart(zip, *index, meta, "meta.xml");
        const Scope root(meta.doc.document_element());
        if (const pugi::xml_node node = ChildNamed(root, Ns::kOdfOffice, "meta")) {
          ReadMeta(Scope(node, root), content);
        }
      }
    } catch (const Error&) {
      content.title.clear();
      content.author.clear();
      content.language.clear();
    }
  }
  const auto index = zip.Find("content.xml");
  if (!index) throw Error("no slides (the OpenDocument package has no content.xml)");
  XmlPart part;
  LoadPart(zip, *index, part, "content.xml");
  const Scope root(part.doc.document_element());
  if (!root.Is(Ns::kOdfOffice, "document-content")) {
    throw Error("content.xml is not OpenDocument content (its root element is '" +
                std::string(root.node().name()) + "')");
  }
  ReadDocument(root, options, content, default_language);
  return content;
}

ooxml::PresentationContent ReadFlat(std::string& bytes,
                                    const std::function<std::string()>& original,
                                    const ooxml::ReadOptions& options) {
  pugi::xml_document doc;
  ooxml::ParsePart(bytes, doc, "the document", original);
  const Scope root(doc.document_element());
  if (!root.Is(Ns::kOdfOffice, "document")) {
    throw Error("not a flat OpenDocument file (its root element is '" +
                std::string(root.node().name()) + "')");
  }
  ooxml::PresentationContent content;
  if (options.properties) {
    if (const pugi::xml_node meta = ChildNamed(root, Ns::kOdfOffice, "meta")) {
      ReadMeta(Scope(meta, root), content);
    }
  }
  std::function<std::string()> default_language;
  if (options.properties) default_language = [&root] { return DefaultLanguage(root); };
  ReadDocument(root, options, content, default_language);
  return content;
}

}  // namespace talvorin::odf

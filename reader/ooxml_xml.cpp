/*
 * Parses one XML part of the package with pugixml, after refusing malformed UTF-8, NUL characters,
 * too much markup and document type declarations, and resolves element and attribute names to
 * namespaces by prefix. ParsePart loads the bytes in place, so the document's names and values
 * point into `bytes`, which must outlive it. A Scope pairs a node with its enclosing Scope;
 * CollectDeclarations sorts the node's xmlns declarations so Lookup can binary-search each level,
 * then fall back on the DOM ancestors of the outermost one. IsNamespace accepts either the
 * transitional or the strict URI, so Is and Attribute match both flavours.
 */
#include "reader/ooxml_xml.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "util/error.h"
#include "util/text_codec.h"

namespace talvorin::ooxml {
namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The URIs one namespace has; `strict` is empty where the namespace has only one.
struct NsUris {
  std::string_view transitional;
  std::string_view strict;
};

// A value outside the listed cases gets both URIs empty.
NsUris UrisOf(Ns ns) {
  switch (ns) {
    case Ns::kPresentation:
      return {"http://schemas.openxmlformats.org/presentationml/2006/main",
              "http://purl.oclc.org/ooxml/presentationml/main"};
    case Ns::kDrawing:
      return {"http://schemas.openxmlformats.org/drawingml/2006/main",
              "http://purl.oclc.org/ooxml/drawingml/main"};
    case Ns::kRelationships:
      return {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
              "http://purl.oclc.org/ooxml/officeDocument/relationships"};
    case Ns::kPackageRels:
      return {"http://schemas.openxmlformats.org/package/2006/relationships", {}};
    case Ns::kCompatibility:
      return {"http://schemas.openxmlformats.org/markup-compatibility/2006", {}};
    case Ns::kOdfOffice:
      return {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", {}};
    case Ns::kOdfDraw:
      return {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", {}};
    case Ns::kOdfText:
      return {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", {}};
    case Ns::kOdfPresentation:
      return {"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0", {}};
    case Ns::kOdfStyle:
      return {"urn:oasis:names:tc:opendocument:xmlns:style:1.0", {}};
    case Ns::kOdfMeta:
      return {"urn:oasis:names:tc:opendocument:xmlns:meta:1.0", {}};
    case Ns::kOdfFormatting:
      return {"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0", {}};
    case Ns::kDublinCore:
      return {"http://purl.org/dc/elements/1.1/", {}};
  }
  return {};
}

// Splits "prefix:local" (no colon: empty prefix).
void SplitName(std::string_view qname, std::string_view& prefix, std::string_view& local) {
  // Splits at the first colon only: "a:b:c" gives prefix "a" and local "b:c".
  const auto colon = qname.find(':');
  if (colon == std::string_view::npos) {
    prefix = {};
    local = qname;
  } else {
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
  }
}

// The namespace declared for `prefix` on this very element, if any.
bool DeclaredHere(pugi::xml_node node, std::string_view prefix, std::string_view& uri) {
  for (pugi::xml_attribute a : node.attributes()) {
    const std::string_view name = a.name();
    // Names such as "xmlnsx" pass this test but match no prefix below.
    if (name.size() < 5 || name.compare(0, 5, "xmlns") != 0) continue;
    // For prefix "p" only the name "xmlns:p" matches (size 7 = 6 + 1); for the empty prefix only
    // "xmlns" itself.
    const bool match = prefix.empty() ? name.size() == 5
                                      : name.size() == 6 + prefix.size() && name[5] == ':' &&
                                            name.substr(6) == prefix;
    if (match) {
      uri = a.value();
      return true;
    }
  }
  return false;
}

std::string LineAndColumn(const std::string& bytes, std::ptrdiff_t offset) {
  const auto end = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(
      offset, 0, static_cast<std::ptrdiff_t>(bytes.size())));
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(end - line_start + 1);
}

}  // namespace

bool IsNamespace(std::string_view uri, Ns ns) {
  const NsUris uris = UrisOf(ns);
  // The strict URI is compared only when there is one, so an empty `uri` is not matched by an
  // absent strict member.
  return uri == uris.transitional || (!uris.strict.empty() && uri == uris.strict);
}

// `original` must give the part's unmodified bytes again; it is called only to place a parse error
// in UTF-8 input. `keep_blank_text` keeps text nodes that are only whitespace.
void ParsePart(std::string& bytes, pugi::xml_document& doc, const std::string& what,
               const std::function<std::string()>& original, bool keep_blank_text) {
  // A UTF-16 byte order mark in either byte order skips the UTF-8 and NUL checks, since UTF-16
  // text holds zero bytes of its own, and leaves the encoding to pugixml.
  const bool utf16 =
      bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xFF &&
                             static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                            (static_cast<unsigned char>(bytes[0]) == 0xFE &&
                             static_cast<unsigned char>(bytes[1]) == 0xFF));
  pugi::xml_encoding encoding = pugi::encoding_auto;
  if (!utf16) {
    if (!IsValidUtf8(bytes)) throw Error(what + ": invalid UTF-8");
    // The parser stops at a NUL character, which XML does not allow anyway.
    if (const auto nul = bytes.find('\0'); nul != std::string::npos) {
      throw Error(what + ": XML not well formed at " +
                  LineAndColumn(bytes, static_cast<std::ptrdiff_t>(nul)) + ": NUL character");
    }
    // A character reference to NUL would end the text it is in there, the
    // rest of it lost: refused as the character itself is.
    for (std::size_t at = bytes.find("&#"); at != std::string::npos; at = bytes.find("&#", at + 2)) {
      // Checks each reference for zeros only: "&#x00;" and "&#0;" are refused, while "&#;" (no
      // digits) and "&#10;" (stops at '1') pass.
      std::size_t k = at + 2;
      const bool hex = k < bytes.size() && (bytes[k] == 'x' || bytes[k] == 'X');
      if (hex) ++k;
      const std::size_t digits = k;
      while (k < bytes.size() && bytes[k] == '0') ++k;
      if (k > digits && k < bytes.size() && bytes[k] == ';') {
        throw Error(what + ": XML not well formed at " +
                    LineAndColumn(bytes, static_cast<std::ptrdiff_t>(at)) +
                    ": a character reference to NUL");
      }
    }
    encoding = pugi::encoding_utf8;
  }
  // Counted in bytes; for UTF-16 this also counts the code units' high bytes
  // that happen to equal '<' or '=', which only errs toward refusing.
  const auto tags = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '<'));
  const auto attributes = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '='));
  // Refused before parsing, so oversized markup costs no parse tree.
  if (tags > kMaxXmlTags || attributes > kMaxXmlAttributes) {
    throw Error(what + ": too much XML markup (" + std::to_string(tags) + " tags, " +
                std::to_string(attributes) + " attributes; at most " +
                std::to_string(kMaxXmlTags) + " and " + std::to_string(kMaxXmlAttributes) +
                " are read)");
  }
  // Whitespace-only text is kept: a run of spaces is text to be read.
  unsigned options = pugi::parse_default | pugi::parse_doctype;
  // Without this flag pugixml drops whitespace-only text nodes.
  if (keep_blank_text) options |= pugi::parse_ws_pcdata;
  const pugi::xml_parse_result result =
      doc.load_buffer_inplace(bytes.data(), bytes.size(), options, encoding);
  if (!result) {
    // No position is given for memory exhaustion.
    if (result.status == pugi::status_out_of_memory) throw Error(what + ": out of memory");
    // Parsing in place has changed the bytes before the error (terminators,
    // line ends, entities), so lines are counted in the original.
    std::string where = "offset " + std::to_string(result.offset);
    // Only UTF-8 input is placed by line and column, as LineAndColumn counts '\n' bytes; UTF-16
    // input reports the offset alone.
    if (!utf16) {
      try {
        where = LineAndColumn(original(), result.offset) + " (" + where + ")";
      } catch (const Error&) {
        // The original is no longer to be had: the offset alone.
      }
    }
    throw Error(what + ": XML not well formed at " + where + ": " + result.description());
  }
  // parse_doctype above is what keeps the declaration as a node, so it can be seen and refused
  // here.
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_doctype) {
      throw Error(what + ": refusing a document type declaration (DTD) in the XML");
    }
  }
  // Reached by input holding no element, such as only a comment or declaration.
  if (!doc.document_element()) throw Error(what + ": XML has no root element");
}

// The default declaration is stored under the empty prefix; the stable sort keeps document order
// among equal prefixes, so a lookup finds the first of them.
void Scope::CollectDeclarations() {
  for (pugi::xml_attribute a : node_.attributes()) {
    const std::string_view name = a.name();
    if (name.size() < 5 || name.compare(0, 5, "xmlns") != 0) continue;
    if (name.size() == 5) {
      declarations_.emplace_back(std::string_view(), a.value());
    } else if (name[5] == ':') {
      declarations_.emplace_back(name.substr(6), a.value());
    }
  }
  std::stable_sort(declarations_.begin(), declarations_.end(),
                   [](const Declaration& x, const Declaration& y) { return x.first < y.first; });
}

// Requires CollectDeclarations to have sorted the list. `found` is needed apart from the result
// because a declared URI can itself be empty.
std::string_view Scope::FindDeclaration(std::string_view prefix, bool& found) const {
  const auto it = std::lower_bound(
      declarations_.begin(), declarations_.end(), prefix,
      [](const Declaration& d, std::string_view p) { return d.first < p; });
  found = it != declarations_.end() && it->first == prefix;
  return found ? it->second : std::string_view();
}

// Searches scopes from this one outward, the first declaration found winning; an undeclared prefix
// gives an empty URI.
std::string_view Scope::Lookup(std::string_view prefix) const {
  if (prefix == "xml") return kXmlNamespace;
  for (const Scope* s = this; s != nullptr; s = s->parent_) {
    bool found = false;
    if (const std::string_view uri = s->FindDeclaration(prefix, found); found) return uri;
    if (s->parent_ == nullptr) {
      std::string_view uri;
      // The outermost scope: its ancestors' declarations also apply.
      for (pugi::xml_node n = s->node_.parent(); n; n = n.parent()) {
        if (n.type() == pugi::node_element && DeclaredHere(n, prefix, uri)) return uri;
      }
    }
  }
  return {};
}

bool Scope::Is(Ns ns, std::string_view local) const {
  // Text, comment and other non-element nodes never match.
  if (node_.type() != pugi::node_element) return false;
  std::string_view prefix, name;
  SplitName(node_.name(), prefix, name);
  return name == local && IsNamespace(Lookup(prefix), ns);
}

std::string_view Scope::NamespaceUri() const {
  std::string_view prefix, name;
  SplitName(node_.name(), prefix, name);
  return Lookup(prefix);
}

// Returns the first matching attribute's value; empty both when none matches and when the value is
// empty.
std::string_view Scope::Attribute(Ns ns, std::string_view local) const {
  for (pugi::xml_attribute a : node_.attributes()) {
    std::string_view prefix, name;
    SplitName(a.name(), prefix, name);
    // Unprefixed attributes are in no namespace.
    if (prefix.empty() || prefix == "xmlns" || name != local) continue;
    if (IsNamespace(Lookup(prefix), ns)) return a.value();
  }
  return {};
}

// Takes only direct text and CDATA children; text inside child elements is not appended.
void AppendText(pugi::xml_node element, std::string& out) {
  for (pugi::xml_node c : element.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
}

}  // namespace talvorin::ooxml

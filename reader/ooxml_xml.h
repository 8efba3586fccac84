// XML helpers for Office Open XML and OpenDocument parts: safe parsing (no DTDs, checked
// encoding) and matching elements by namespace URI and local name, whatever
// prefixes a producer chose.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvorin::ooxml {

// The namespaces the reader matches; each covers its transitional and its
// strict URI where both exist.
enum class Ns {
  kPresentation,   // p:
  kDrawing,        // a:
  kRelationships,  // r: (attributes that name relationships)
  kPackageRels,    // the elements of a .rels part
  kCompatibility,  // mc:
  // OpenDocument (ODF 1.0 to 1.3 share these URIs).
  kOdfOffice,        // office:
  kOdfDraw,          // draw:
  kOdfText,          // text:
  kOdfPresentation,  // presentation:
  kOdfStyle,         // style:
  kOdfMeta,          // meta:
  kOdfFormatting,    // fo: (XSL-FO compatible properties)
  kDublinCore,       // dc:
};

bool IsNamespace(std::string_view uri, Ns ns);

// The most markup a part may hold: its tree in memory costs far more than
// its bytes (about 64 bytes per node, 40 per attribute), so parts with more
// '<' or '=' characters than these are refused before parsing.
inline constexpr std::size_t kMaxXmlTags = 1'000'000;
inline constexpr std::size_t kMaxXmlAttributes = 2'000'000;

// Parses a whole part into `doc`. Accepts UTF-8 (checked before parsing) and UTF-16 with a byte-order mark.
// Refuses any document type declaration, so no entity is ever expanded.
// Throws talvorin::Error("<what>: <reason>") naming line and column of
// syntax errors.
// UTF-8 is parsed in place, without a second copy of the part: `bytes` is
// changed and must outlive `doc`'s contents. On a syntax error `original`
// is called once for the unchanged bytes, to name the line and column.
// Whitespace-only character data is kept unless `keep_blank_text` is false
// (parts whose blank text means nothing, like the slide list).
void ParsePart(std::string& bytes, pugi::xml_document& doc, const std::string& what,
               const std::function<std::string()>& original, bool keep_blank_text = true);

// An element together with the chain of its ancestors whose namespace
// declarations are in scope. Scopes live on the stack of the walk that made
// them; `parent` must outlive the scope. The element's attributes are read
// once, when the scope is made, so a lookup costs the depth of the chain,
// not the number of attributes on it.
class Scope {
 public:
  // The outermost element: looks for declarations on it and all its ancestors.
  explicit Scope(pugi::xml_node root) : node_(root), parent_(nullptr) { CollectDeclarations(); }
  Scope(pugi::xml_node node, const Scope& parent) : node_(node), parent_(&parent) {
    CollectDeclarations();
  }

  pugi::xml_node node() const { return node_; }
  // The URI bound to `prefix` here (empty prefix: the default namespace);
  // empty when unbound.
  std::string_view Lookup(std::string_view prefix) const;
  // Whether this element is `local` in `ns`.
  bool Is(Ns ns, std::string_view local) const;
  // The namespace URI of this element (empty when it has none).
  std::string_view NamespaceUri() const;
  // The value of the attribute `local` in `ns` (prefixed), empty if absent.
  std::string_view Attribute(Ns ns, std::string_view local) const;

 private:
  // (prefix, URI) of each namespace declaration on this element, sorted by
  // prefix; of a repeated prefix the first declaration comes first.
  using Declaration = std::pair<std::string_view, std::string_view>;
  void CollectDeclarations();
  std::string_view FindDeclaration(std::string_view prefix, bool& found) const;

  pugi::xml_node node_;
  const Scope* parent_;
  std::vector<Declaration> declarations_;
};

// The text held directly in an element (its character data and CDATA
// sections, concatenated).
void AppendText(pugi::xml_node element, std::string& out);

}  // namespace talvorin::ooxml

// Reading OpenDocument presentations (.odp, .otp, flat .fodp) natively: every
// fixture against the text LibreOffice's conversion to .pptx gave, the rules
// pinned on documents built here, hostile documents, and no LibreOffice
// started on the way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reader/presentation_package.h"
#include "reader/presentation_reader.h"
#include "support/reading_options.h"
#include "support/test_paths.h"
#include "util/error.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Fixture paths in the table below are relative to this directory; tests that need a fixture skip
// instead of failing when it is absent.
const std::string kFixtures = TALVORIN_FIXTURES_DIR;

using testing::AsBytes;
using testing::Reading;
using testing::Contains;

// FNV-1a, 64 bits: stable wherever the test runs.
std::uint64_t Fingerprint(const std::string& text) {
  // FNV-1a: each byte is XORed in and then multiplied by the prime, with wrap-around modulo 2^64.
  // Empty text returns this starting value unchanged, which is why the row for an empty reading
  // lists 0xcbf29ce484222325.
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Iterating as unsigned char keeps bytes above 0x7F from being sign-extended, so UTF-8 text
  // hashes the same on every platform.
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Decides which files under the fixtures directory must have a row in kFixtureTexts; other
// extensions are ignored by the coverage test.
bool IsOpenDocument(const fs::path& path) {
  std::string ext = path.extension().string();
  // Lower-cases the extension first, so a fixture named deck.ODP still has to appear in the table.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".odp" || ext == ".otp" || ext == ".fodp";
}

// The text LibreOffice's conversion to .pptx gave for each OpenDocument
// fixture, read as .pptx (size and fingerprint), without and with notes.
// Where LibreOffice could not load the file, the text read natively.
struct FixtureText {
  // Path relative to kFixtures, compared verbatim with fs::relative's output in the coverage test.
  const char* file;
  // Byte length of the text read without notes.
  std::size_t size;
  std::uint64_t fingerprint;
  // Same measures with notes streamed in; equal to size and fingerprint where the document's notes
  // add no text.
  std::size_t notes_size;
  std::uint64_t notes_fingerprint;
};

// Macros rather than std::string constants, so adjacent string literals concatenate at compile
// time and each row's file stays a const char*.
#define kOdfdom "odfdom__src__test__resources__test-input__"
#define kTika \
  "tika-parsers__tika-parsers-standard__tika-parsers-standard-modules__tika-parser-miscoffice-" \
  "module__src__test__resources__test-documents__"

// Each row pins both the length and the fingerprint, so a change in spacing or order fails even
// when the byte count stays the same.
const FixtureText kFixtureTexts[] = {
    {"decks/b15-mixed.odp", 118, 0x6e47417ccbf1a0e4ull, 150, 0x90227dbb1cf50429ull},
    {"real/odftoolkit/odfdom__src__main__resources__OdfPresentationDocument.odp", 0, 0xcbf29ce484222325ull, 0, 0xcbf29ce484222325ull},
    {"real/odftoolkit/" kOdfdom "Presentation1.odp", 953, 0x807ec5316ab0e541ull, 953, 0x807ec5316ab0e541ull},  // LibreOffice could not load it
    {"real/odftoolkit/" kOdfdom "SlideTest1.odp", 48, 0xbb21ad2f2ea14ab4ull, 48, 0xbb21ad2f2ea14ab4ull},
    {"real/odftoolkit/" kOdfdom "SlideTest2.odp", 263, 0x04933ccb1371eb3aull, 263, 0x04933ccb1371eb3aull},  // LibreOffice could not load it
    {"real/odftoolkit/" kOdfdom "SlideTest3.odp", 375, 0xffb1b258da8b7d6bull, 375, 0xffb1b258da8b7d6bull},
    {"real/odftoolkit/" kOdfdom "XPathTest-foreignPrefix.odp", 77, 0xb8261c5fc697611dull, 77, 0xb8261c5fc697611dull},
    {"real/odftoolkit/" kOdfdom "XPathTest-foreignPrefix2.odp", 164, 0xb24ed5fe97e3de9dull, 164, 0xb24ed5fe97e3de9dull},
    {"real/odftoolkit/" kOdfdom "blank.odp", 2, 0x07c5a807b48ed46dull, 2, 0x07c5a807b48ed46dull},
    {"real/odftoolkit/" kOdfdom "performance__Presentation1_INVALID.odp", 945, 0xf09bd8f1fd2704f5ull, 945, 0xf09bd8f1fd2704f5ull},  // LibreOffice could not load it
    {"real/odftoolkit/" kOdfdom "performance__Presentation5.odp", 193000, 0x3c5876411d597c95ull, 193000, 0x3c5876411d597c95ull},
    {"real/odftoolkit/" kOdfdom "presentation.odp", 12, 0xa2a5b0e190489d3full, 12, 0xa2a5b0e190489d3full},
    {"real/odftoolkit/" kOdfdom "presentationTestTemplate.otp", 5, 0xdf4554aec0126bdfull, 5, 0xdf4554aec0126bdfull},
    {"real/odftoolkit/" kOdfdom "presentationWithEmbedDoc.odp", 3, 0xc3b0d217ceb2bed7ull, 3, 0xc3b0d217ceb2bed7ull},
    {"real/officeParser/test__files__test.odp", 5683, 0x3aed7dc383ecb7f8ull, 5823, 0x6a94653b72465467ull},
    {"real/tika/" kTika "testMasterFooter.odp", 2, 0x07c5a807b48ed46dull, 2, 0x07c5a807b48ed46dull},
    {"real/tika/" kTika "testODPMacro.fodp", 3, 0xc3b0d217ceb2bed7ull, 3, 0xc3b0d217ceb2bed7ull},
    {"real/tika/" kTika "testODPMacro.odp", 3, 0xc3b0d217ceb2bed7ull, 3, 0xc3b0d217ceb2bed7ull},
    {"real/tika/" kTika "testODP_NPE.odp", 13795, 0x662c75e51e4b34b9ull, 13795, 0x662c75e51e4b34b9ull},
    {"real/tika/" kTika "versions__LibreOfficeImpress_odp_1.3.odp", 34, 0x8cf74d4f62e378d3ull, 34, 0x8cf74d4f62e378d3ull},
};

// Lets googletest name the fixture file in failure output instead of dumping the struct's bytes.
void PrintTo(const FixtureText& c, std::ostream* os) { *os << c.file; }

class OdfFixture : public ::testing::TestWithParam<FixtureText> {};

// Reads each fixture three ways: from the path, streamed with notes, and from bytes in memory. All
// three must agree with the table.
TEST_P(OdfFixture, GivesTheTextOfLibreOfficesConversion) {
  const FixtureText& c = GetParam();
  const std::string path = kFixtures + "/" + c.file;
  // A missing fixture skips this case; TableCoversEveryOpenDocumentFixture guards the other
  // direction.
  if (!fs::exists(path)) GTEST_SKIP() << "fixture not found: " << path;
  const std::string text = ReadPresentationText(path);
  EXPECT_EQ(text.size(), c.size);
  EXPECT_EQ(Fingerprint(text), c.fingerprint) << text.substr(0, 200);
  // Where a .expected.txt sits beside the fixture, the text must match it byte for byte, which
  // catches differences the fingerprint would only flag.
  if (fs::exists(path + ".expected.txt")) {
    EXPECT_EQ(text, ReadFile(path + ".expected.txt"));
  }
  // The callback appends each piece in order, so the concatenation is the whole streamed text.
  std::string streamed;
  StreamPresentationText(path, [&streamed](std::string_view piece) { streamed += piece; }, nullptr,
                         /*notes=*/true);
  EXPECT_EQ(streamed.size(), c.notes_size);
  EXPECT_EQ(Fingerprint(streamed), c.notes_fingerprint) << streamed.substr(0, 200);
  // Reading the same bytes from memory under the file's name must give exactly the text read from
  // the path.
  EXPECT_EQ(ReadPresentationBytes(AsBytes(ReadFile(path)), path, false), text);
}

// Cases are named by index because the file paths contain '/', '.' and '-', which googletest does
// not accept in test names.
INSTANTIATE_TEST_SUITE_P(Odf, OdfFixture, ::testing::ValuesIn(kFixtureTexts),
                         [](const auto& info) { return "fixture" + std::to_string(info.index); });

TEST(OdfFixtures, TableCoversEveryOpenDocumentFixture) {
  if (!fs::exists(kFixtures)) GTEST_SKIP() << "fixtures not found at " << kFixtures;
  // The error_code overloads end the walk on an unreadable directory instead of throwing out of
  // the test.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(kFixtures, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Only regular files with an OpenDocument extension count. Directories and other fixtures are
    // passed over.
    if (!it->is_regular_file() || !IsOpenDocument(it->path())) continue;
    const std::string name = fs::relative(it->path(), kFixtures).string();
    // Every such file must have a row; a new fixture added without one fails here with its
    // relative path.
    EXPECT_TRUE(std::any_of(std::begin(kFixtureTexts), std::end(kFixtureTexts),
                            [&](const FixtureText& c) { return name == c.file; }))
        << name;
  }
}

// ---- Documents built here ---------------------------------------------------

const std::string kNamespaces =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:xlink="http://www.w3.org/1999/xlink")"
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/")"
    R"( xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0")"
    R"( xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
    R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")";

// `attributes` is pasted straight after the element name, so callers pass it with a leading space.
std::string Frame(const std::string& paragraphs, const std::string& attributes = "") {
  return "<draw:frame" + attributes + "><draw:text-box>" + paragraphs + "</draw:text-box></draw:frame>";
}

// content.xml holding `body` in office:presentation, after `styles`.
std::string Content(const std::string& body, const std::string& styles = "") {
  // Automatic styles come before the body, so style names used on pages, paragraphs and spans
  // resolve.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content" + kNamespaces +
         "><office:automatic-styles>" + styles +
         "</office:automatic-styles><office:body><office:presentation>" + body +
         "</office:presentation></office:body></office:document-content>";
}

// Extra parts such as meta.xml or styles.xml are added after mimetype and content.xml.
std::string Package(const std::string& content,
                    std::vector<std::pair<std::string, std::string>> more = {}) {
  std::vector<std::pair<std::string, std::string>> parts = {
      {"mimetype", "application/vnd.oasis.opendocument.presentation"}, {"content.xml", content}};
  parts.insert(parts.end(), more.begin(), more.end());
  return BuildZip(parts);
}

// The flat form has no automatic-styles section, so it cannot carry a RuleCase's styles; see the
// check in the rule test.
std::string Flat(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document" + kNamespaces +
         " office:mimetype=\"application/vnd.oasis.opendocument.presentation\"><office:body>"
         "<office:presentation>" + body + "</office:presentation></office:body></office:document>";
}

// One reading rule. The same body is read as a zipped package and, where it has no styles, as a
// flat file.
struct RuleCase {
  const char* what;
  std::string body;   // office:presentation's content
  // Expected text: "\r" ends a paragraph, "\v" is a line break, and each shape ends with a space.
  std::string text;   // the text read, without notes
  std::string styles = "";
};

// dp1 turns on both the footer and the page number, and dp2 turns the footer off. The last rule's
// expected text pins how these settings combine with use-footer-name on each page.
const std::string kFooterStyles =
    R"(<style:style style:name="dp1" style:family="drawing-page"><style:drawing-page-properties )"
    R"(presentation:display-footer="true" presentation:display-page-number="true"/></style:style>)"
    R"(<style:style style:name="dp2" style:family="drawing-page"><style:drawing-page-properties )"
    R"(presentation:display-footer="false"/></style:style>)";

// In the first rule, "  a \n\t b  " collapses to "a b" with the leading blanks dropped; text:s
// c="3" gives three spaces; tab and line-break give "\t" and "\v"; the empty paragraph adds a
// second "\r" before "H".
const RuleCase kRules[] = {
    {"blanks collapse, the first ones dropped, text:s/tab/line-break kept",
     "<draw:page>" + Frame("<text:p>  a \n\t b  <text:span> c</text:span><text:s text:c=\"3\"/>"
                           "d<text:tab/>e<text:line-break/> f</text:p><text:p/><text:h>H</text:h>") +
         "</draw:page>",
     "a b c   d\te\v f\r\rH "},
    {"lists: items and headers in order, an empty numbered paragraph a space",
     "<draw:page>" + Frame("<text:list><text:list-item><text:p>1</text:p><text:p/><text:list>"
                           "<text:list-item><text:p/></text:list-item></text:list></text:list-item>"
                           "<text:list-header><text:p/></text:list-header></text:list>") +
         "</draw:page>",
     "1\r\r \r "},
    {"shapes: text shapes and empty ones give a space; groups, tables, connectors, pictures nothing",
     "<draw:page><draw:rect/><draw:custom-shape><text:p>C</text:p></draw:custom-shape>"
     "<draw:g>" + Frame("<text:p>G</text:p>") + "</draw:g><draw:frame><table:table><table:table-row>"
     "<table:table-cell><text:p>T</text:p></table:table-cell></table:table-row></table:table>"
     "</draw:frame><draw:connector><text:p>X</text:p></draw:connector><draw:line><text:p>L</text:p>"
     "</draw:line><draw:frame><draw:image xlink:href=\"x.png\"><text:p>I</text:p></draw:image>"
     "</draw:frame><draw:frame presentation:class=\"outline\" presentation:placeholder=\"true\"/>"
     "</draw:page>",
     " C L  "},
    {"fields give the value written; comments and footnotes nothing",
     "<draw:page>" + Frame("<text:p>p<text:page-number>3</text:page-number> <text:a xlink:href="
                           "\"http://x/\">link</text:a> <text:date>1 May</text:date>"
                           "<office:annotation><text:p>no</text:p></office:annotation></text:p>") +
         "</draw:page>",
     "p3 link 1 May "},
    {"pages in order, hidden ones too; footer and slide number after the shapes",
     "<presentation:footer-decl presentation:name=\"f1\">Foot</presentation:footer-decl>"
     "<draw:page draw:style-name=\"dp1\" presentation:use-footer-name=\"f1\">" +
         Frame("<text:p>One</text:p>") + "</draw:page><draw:page draw:style-name=\"dp2\" "
         "presentation:use-footer-name=\"f1\">" + Frame("<text:p>Two</text:p>") + "</draw:page>"
         "<draw:page presentation:use-footer-name=\"f1\"/>",
     "One Foot 1 Two Foot ", kFooterStyles},
};

// Shows the rule's description in failure output.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.what; }

class OdfRule : public ::testing::TestWithParam<RuleCase> {};

// Reads each rule from a zipped package and, where possible, from a flat file. Both must give the
// same text.
TEST_P(OdfRule, ReadsAsLibreOfficesConversionFromPackageAndFlatFile) {
  const RuleCase& c = GetParam();
  const std::string package = Package(Content(c.body, c.styles));
  EXPECT_EQ(ReadPresentationBytes(AsBytes(package), "rule.odp", false), c.text);
  // Skipped when the rule needs styles, because Flat() has nowhere to put them.
  if (c.styles.empty()) {
    const std::string flat = Flat(c.body);
    EXPECT_EQ(ReadPresentationBytes(AsBytes(flat), "rule.fodp", false), c.text);
  }
}

// Named by index, because the rule descriptions contain characters googletest rejects in names.
INSTANTIATE_TEST_SUITE_P(Odf, OdfRule, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return "rule" + std::to_string(info.index); });

TEST(OdfContent, TitlesNotesAndProperties) {
  TempDir dir;
  // A notes page holding a page thumbnail and a notes frame with text. Only the frame's text
  // should be read.
  const std::string notes_frame =
      "<presentation:notes><draw:page-thumbnail presentation:class=\"page\"/>" +
      Frame("<text:p>Say hi</text:p>", " presentation:class=\"notes\"") + "</presentation:notes>";
  // An empty notes placeholder. The notes reading shows it adds nothing to the second slide.
  const std::string empty_notes =
      "<presentation:notes><draw:page-thumbnail presentation:class=\"page\"/>"
      "<draw:frame presentation:class=\"notes\" presentation:placeholder=\"true\"><draw:text-box/>"
      "</draw:frame></presentation:notes>";
  const std::string body =
      "<draw:page>" + Frame("<text:p>First</text:p>") +
      Frame("<text:p>Hello</text:p><text:p>World</text:p>", " presentation:class=\"title\"") +
      notes_frame + "</draw:page><draw:page>" + Frame("<text:p>Untitled</text:p>") + empty_notes +
      "</draw:page>";
  // dc:title has extra blanks to show trimming and collapsing; dc:creator and meta:initial-creator
  // differ to show which one becomes the author.
  const std::string meta =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-meta" + kNamespaces +
      "><office:meta><dc:title> The  Deck </dc:title><dc:creator>Editor</dc:creator>"
      "<meta:initial-creator>Ada L.</meta:initial-creator></office:meta></office:document-meta>";
  WriteFile(dir / "deck.odp", Package(Content(body), {{"meta.xml", meta}}));
  const ooxml::PresentationContent plain =
      ReadPresentationContent(dir / "deck.odp", Reading(false, true));
  // The title frame's two paragraphs are joined by "\r" in the text but by a space in titles. The
  // second page has no title frame, so its title is "".
  EXPECT_EQ(plain.text, "First Hello\rWorld Untitled ");
  EXPECT_EQ(plain.titles, (std::vector<std::string>{"Hello World", ""}));
  // " The  Deck " comes back trimmed with its inner blanks collapsed.
  EXPECT_EQ(plain.title, "The Deck");
  // The author comes from meta:initial-creator, not dc:creator.
  EXPECT_EQ(plain.author, "Ada L.");
  ASSERT_EQ(plain.slides.size(), 2u);
  // "First " + "Hello\r" + "World " is 6 + 6 + 6 = 18 bytes, where the first slide's text ends.
  EXPECT_EQ(plain.slides[0].end, 18u);
  // part indexes titles, as ChosenPagesAndHiddenOnesLeftOut shows with titles.at(part).
  EXPECT_EQ(plain.slides[1].part, 1u);
  const ooxml::PresentationContent notes =
      ReadPresentationContent(dir / "deck.odp", Reading(true, false));
  EXPECT_EQ(notes.text, "First Hello\rWorld Say hi Untitled ");
  // With notes, "Say hi " (7 bytes) joins the first slide, so it ends at 18 + 7 = 25.
  EXPECT_EQ(notes.slides[0].end, 25u);
}

// ---- Hostile and broken documents -------------------------------------------

struct HostileCase {
  const char* what;
  std::string bytes;
  // A substring expected after the "Cannot read 'hostile.odp': " prefix.
  const char* error;
};

// Wraps "deep" in `depth` spans inside one paragraph. 100,000 must be refused, and 200 must be
// read.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<text:span>";
    close += "</text:span>";
  }
  return "<draw:page>" + Frame("<text:p>" + open + "deep" + close + "</text:p>") + "</draw:page>";
}

std::string Truncated() {
  const std::string whole = Package(Content("<draw:page>" + Frame("<text:p>x</text:p>") + "</draw:page>"));
  // Keeps only the first half of a valid package, so the archive's end and its directory are cut
  // off.
  return whole.substr(0, whole.size() / 2);
}

// Each entity repeats the previous one ten times: a is 10 characters, b is 100, c is 1,000. The
// document type declaration itself must be refused, so no expansion happens.
const std::string kLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE office:document-content [<!ENTITY a \"aaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
    "<office:document-content" + kNamespaces + "><office:body><office:presentation><draw:page>" +
    Frame("<text:p>&c;</text:p>") + "</draw:page></office:presentation></office:body></office:document-content>";

// An external SYSTEM entity in a flat file. The expected error is prefixed "the document:" here,
// where errors inside a package name content.xml.
const std::string kExternal =
    "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
    "<office:document" + kNamespaces + " office:mimetype=\"application/vnd.oasis.opendocument."
    "presentation\"><office:body><office:presentation><draw:page>" + Frame("<text:p>&e;</text:p>") +
    "</draw:page></office:presentation></office:body></office:document>";

// Each case pairs the bytes with the substring its error must contain, covering the archive, the
// package's parts, XML parsing, nesting depth and the document's kind.
const HostileCase kHostile[] = {
    {"a truncated zip", Truncated(), "corrupt or truncated zip archive"},
    {"no content.xml", BuildZip({{"mimetype", "application/vnd.oasis.opendocument.presentation"}}),
     "no slides (the OpenDocument package has no content.xml)"},
    {"a billion laughs", Package(kLaughs), "content.xml: refusing a document type declaration"},
    {"an external entity in a flat file", kExternal,
     "the document: refusing a document type declaration"},
    {"spans nested 100,000 deep", Package(Content(Nested(100000))), "text nested too deeply"},
    {"content.xml not well formed", Package("<office:document-content" + kNamespaces + "><a>"),
     "content.xml: XML not well formed at line 1"},
    {"content.xml of another kind", Package("<x/>"),
     "content.xml is not OpenDocument content (its root element is 'x')"},
    {"a document without slides", Package("<office:document-content" + kNamespaces +
                                          "><office:body><office:text/></office:body>"
                                          "</office:document-content>"),
     "not a presentation: the document body holds no slides"},
};

// Shows the case's description in failure output.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

class OdfHostile : public ::testing::TestWithParam<HostileCase> {};

// Every hostile input must raise Error and return no text, and the message must name both the file
// and the cause.
TEST_P(OdfHostile, GivesAClearError) {
  const HostileCase& c = GetParam();
  try {
    const std::string text = ReadPresentationBytes(AsBytes(c.bytes), "hostile.odp", false);
    ADD_FAILURE() << "no error; text: " << text.substr(0, 200);
  } catch (const Error& e) {
    EXPECT_TRUE(Contains(e.what(), "Cannot read 'hostile.odp': ")) << e.what();
    EXPECT_TRUE(Contains(e.what(), c.error)) << e.what();
  }
}

// Named by index, because the case descriptions are not valid googletest names.
INSTANTIATE_TEST_SUITE_P(Odf, OdfHostile, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(OdfHostile, NestingWithinTheLimitIsRead) {
  const std::string text =
      ReadPresentationBytes(AsBytes(Package(Content(Nested(200)))), "nested.odp", false);
  // The trailing space is the end of the one text shape.
  EXPECT_EQ(text, "deep ");
}

// A flat document is known as one also in UTF-16 (either byte order, with
// its mark) and behind a prolog longer than the first bytes looked at.
TEST(OdfReading, FlatDocumentsInUtf16OrBehindALongPrologAreRead) {
  const std::string flat =
      Flat("<draw:page>" + Frame("<text:p>Hello there</text:p>") + "</draw:page>");
  // Interleaving a zero byte with each character encodes only ASCII correctly, which holds for
  // this document. The byte order mark comes first.
  const auto utf16 = [&flat](bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : flat) {  // the document is ASCII
      out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
  };
  // Splits right after the XML declaration, so the comment goes into the prolog before the root
  // element.
  const std::size_t declaration_end = flat.find("?>") + 2;
  // 100,000 spaces push office:document far past the opening bytes, so a flat file must be
  // recognised without seeing its root element there.
  const std::string long_prolog = flat.substr(0, declaration_end) + "<!--" +
                                  std::string(100'000, ' ') + "-->" + flat.substr(declaration_end);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-16, little-endian", utf16(false)},
      {"UTF-16, big-endian", utf16(true)},
      {"a prolog of 100 KB", long_prolog},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "deck.fodp", c.bytes);
    // Every encoding must give the same text as the plain document.
    EXPECT_EQ(ReadPresentationText(dir / "deck.fodp"), "Hello there ");
  }
}

TEST(OdfHostile, AHugeSpaceCountIsBounded) {
  // One element asking for more spaces than a number holds, and many asking
  // for a million each: 64 spaces each.
  std::string many;
  // 127 elements that each ask for 1,048,576 spaces.
  for (int k = 0; k < 127; ++k) many += "<text:s text:c=\"1048576\"/>";
  const struct {
    const char* what;
    std::string paragraph;
    std::size_t spaces;
  } cases[] = {
      {"a count beyond any number", "<text:s text:c=\"99999999999999999999\"/>", 64},
      {"many counts of a million", many, 127 * 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body =
        "<draw:page>" + Frame("<text:p>a" + c.paragraph + "b</text:p>") + "</draw:page>";
    const std::string text = ReadPresentationBytes(AsBytes(Package(Content(body))), "s.odp", false);
    // 3 bytes are "a", "b" and the shape's trailing space. The rest are spaces, 64 per element, so
    // 127 × 64 = 8,128 in the second case.
    EXPECT_EQ(text.size(), 3u + c.spaces);
  }
}

// Four pages, each with a title frame and a body frame; page 2's style marks it hidden.
TEST(OdfReading, ChosenPagesAndHiddenOnesLeftOut) {
  TempDir dir;
  std::string body;
  for (int s = 1; s <= 4; ++s) {
    const std::string n = std::to_string(s);
    body += "<draw:page draw:style-name=\"" + std::string(s == 2 ? "dpHidden" : "dpShown") + "\">" +
            Frame("<text:p>T" + n + "</text:p>", " presentation:class=\"title\"") +
            Frame("<text:p>S" + n + "</text:p>") + "</draw:page>";
  }
  const std::string styles =
      R"(<style:style style:name="dpHidden" style:family="drawing-page">)"
      R"(<style:drawing-page-properties presentation:visibility="hidden"/></style:style>)"
      R"(<style:style style:name="dpShown" style:family="drawing-page">)"
      R"(<style:drawing-page-properties presentation:visibility="visible"/></style:style>)";
  WriteFile(dir / "deck.odp", Package(Content(body, styles)));
  ooxml::ReadOptions options;
  // Drops page 2 because its drawing-page style is hidden.
  options.skip_hidden = true;
  // Drops page 4. Slide numbers here count from 1.
  options.slide_wanted = [](std::uint32_t n) { return n != 4; };
  const ooxml::PresentationContent content = ReadPresentationContent(dir / "deck.odp", options);
  EXPECT_EQ(content.text, "T1 S1 T3 S3 ");
  ASSERT_EQ(content.slides.size(), 2u);
  // The kept slides keep their numbers in the document, so the second one kept is 3, not 2.
  EXPECT_EQ(content.slides[1].number, 3u);
  EXPECT_EQ(content.titles.at(content.slides[1].part), "T3");
  // With default options, every page is read, the hidden one included.
  EXPECT_EQ(ReadPresentationContent(dir / "deck.odp", {}).text, "T1 S1 T2 S2 T3 S3 T4 S4 ");
}

// ---- The language of the text ----------------------------------------------

// A style of `family` named `name` setting `language` (and `country`).
std::string LanguageStyle(const std::string& name, const std::string& family,
                          const std::string& language, const std::string& country = "") {
  // Writes fo:country only when a country is given, so a style can name just a language.
  return "<style:style style:name=\"" + name + "\" style:family=\"" + family +
         "\"><style:text-properties fo:language=\"" + language + "\"" +
         (country.empty() ? "" : " fo:country=\"" + country + "\"") + "/></style:style>";
}

TEST(OdfReading, LanguageOfMostTextElseMetaElseTheDefaultStyle) {
  // T3 marks its text "zxx" with country "none". In the fourth case that text counts as unmarked,
  // and meta.xml's language wins.
  const std::string styles = LanguageStyle("T1", "text", "de", "DE") +
                             LanguageStyle("T2", "text", "en", "US") +
                             LanguageStyle("P1", "paragraph", "fr", "FR") +
                             LanguageStyle("pr1", "presentation", "it") +
                             LanguageStyle("T3", "text", "zxx", "none");
  // The default graphic style is the last fallback, used when neither the text nor meta.xml names
  // a language.
  const std::string default_style =
      "<office:styles><style:default-style style:family=\"graphic\"><style:text-properties "
      "fo:language=\"nl\" fo:country=\"NL\"/></style:default-style></office:styles>";
  const std::string meta_es = "<office:meta><dc:language>es-ES</dc:language></office:meta>";
  const struct {
    const char* what;
    std::string body;
    std::string meta;  // office:meta, or empty
    const char* language;
  } cases[] = {
      {"runs weighed by their length",
       "<draw:page>" + Frame("<text:p><text:span text:style-name=\"T2\">Hello</text:span> "
                             "<text:span text:style-name=\"T1\">Guten Morgen allerseits</text:span>"
                             "</text:p>") + "</draw:page>",
       meta_es, "de-DE"},
      {"a paragraph's language, a span's own inside it",
       "<draw:page>" + Frame("<text:p text:style-name=\"P1\">Bonjour tout le monde <text:span "
                             "text:style-name=\"T2\">hi</text:span></text:p>") + "</draw:page>",
       "", "fr-FR"},
      {"a shape's style",
       "<draw:page>" + Frame("<text:p>Buongiorno</text:p>", " presentation:style-name=\"pr1\"") +
           "</draw:page>",
       "", "it"},
      {"unmarked text: meta.xml's language",
       "<draw:page>" + Frame("<text:p><text:span text:style-name=\"T3\">Hola</text:span></text:p>") +
           "</draw:page>",
       meta_es, "es-ES"},
      {"nothing marked: the default style's",
       "<draw:page>" + Frame("<text:p>Hallo</text:p>") + "</draw:page>", "", "nl-NL"},
  };
  TempDir dir;
  const ooxml::ReadOptions options = Reading(false, true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> parts = {
        {"styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles" +
                           kNamespaces + ">" + default_style + "</office:document-styles>"}};
    // meta.xml is added only for cases that have one, so the fallback to the default style is
    // reached.
    if (!c.meta.empty()) {
      parts.emplace_back("meta.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-meta" +
                                         kNamespaces + ">" + c.meta + "</office:document-meta>");
    }
    WriteFile(dir / "deck.odp", Package(Content(c.body, styles), parts));
    EXPECT_EQ(ReadPresentationContent(dir / "deck.odp", options).language, c.language);
    // The same document as one flat file.
    const std::string flat = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document" +
                             kNamespaces +
                             " office:mimetype=\"application/vnd.oasis.opendocument.presentation\">" +
                             c.meta + default_style +
                             "<office:automatic-styles>" + styles +
                             "</office:automatic-styles><office:body><office:presentation>" +
                             c.body + "</office:presentation></office:body></office:document>";
    WriteFile(dir / "deck.fodp", flat);
    EXPECT_EQ(ReadPresentationContent(dir / "deck.fodp", options).language, c.language);
  }
}

// ---- No LibreOffice ----------------------------------------------------------

TEST(OdfReading, StartsNoLibreOffice) {
  // A soffice first on PATH that leaves a mark when started.
  TempDir bin;
  // A fake soffice that leaves a marker file and exits with failure. Any attempt to start
  // LibreOffice is recorded, and any conversion through it fails.
  WriteFile(bin / "soffice", "#!/bin/sh\ntouch '" + (bin / "started") + "'\nexit 1\n");
  ::chmod((bin / "soffice").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Puts the fake first on PATH for this test only, keeping the old PATH after it so other tools
  // still resolve.
  ScopedEnv path("PATH", (bin.path() + ":" + old_path).c_str());
  testing::ScopedKeptConversions no_cache(nullptr);
  TempDir dir;
  const std::string body = "<draw:page>" + Frame("<text:p>Hi</text:p>") + "</draw:page>";
  WriteFile(dir / "deck.odp", Package(Content(body)));
  WriteFile(dir / "deck.fodp", Flat(body));
  // Both the package and the flat form must be read natively.
  for (const std::string& file : {dir / "deck.odp", dir / "deck.fodp"}) {
    EXPECT_EQ(ReadPresentationText(file), "Hi ") << file;
  }
  const std::string fixture = kFixtures + "/decks/b15-mixed.odp";
  if (fs::exists(fixture)) {
    // A real fixture must also read without starting LibreOffice.
    EXPECT_EQ(ReadPresentationText(fixture), ReadFile(fixture + ".expected.txt"));
  }
  // The marker exists only if the fake soffice ran.
  EXPECT_FALSE(fs::exists(bin / "started")) << "LibreOffice was started";
}

}  // namespace
}  // namespace talvorin

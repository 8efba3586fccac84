// Reading presentation text: the fixture decks and real files against their
// expected text, hostile and broken files, packages built here to pin single
// rules, the office conversion and the child process it runs.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/work_text.h"
#include "process/child_process.h"
#include "reader/office_convert.h"
#include "reader/presentation_reader.h"
#include "support/make_pptx.h"
#include "support/reading_options.h"
#include "support/test_paths.h"
#include "util/error.h"
#include "util/text_codec.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::Gone;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteFile;

// Root of the shared fixture tree, taken from a build-time macro; the decks/, real/ and malformed/
// folders below it feed the parameterised suites, and TALVORIN_REQUIRE_FIXTURES guards the tests
// that need it.
const std::string kFixtures = TALVORIN_FIXTURES_DIR;

using testing::AsBytes;
using testing::Reading;
using testing::Contains;

// Formats LibreOffice converts before they can be read.
bool NeedsOffice(const std::string& path) {
  // The extension is lowercased first, so "Deck.PPT" counts as legacy just as "deck.ppt" does.
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  // Only these three legacy extensions go through the office conversion; every other file, even an
  // OLE2 file renamed to .pptx, is read by the package reader directly.
  return ext == ".ppt" || ext == ".pps" || ext == ".pot";
}

// Tests that need the real conversion skip when this is false, instead of failing on a machine
// without LibreOffice.
bool HaveOffice() { return testing::OnPath("soffice"); }

// Presentations in decks/ and real/*/, with or without an expected result.
std::vector<std::string> Presentations(bool with_expected) {
  // Each fixture falls into exactly one of the two lists: those with a sibling expected text and
  // those without.
  std::vector<std::string> out;
  for (const char* folder : {"decks", "real"}) {
    // The error_code form of the iterator is used so that a missing fixture folder gives no
    // entries rather than an exception, which leaves the suites empty instead of broken.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kFixtures + "/" + folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string p = it->path().string();
      // Expected results and .md notes sit beside the decks and are not presentations themselves.
      if (!it->is_regular_file() || p.ends_with(".expected.txt") || p.ends_with(".md")) continue;
      // A file joins the list asked for exactly when "<path>.expected.txt" exists (with_expected
      // true) or does not (false).
      if (fs::exists(p + ".expected.txt") == with_expected) out.push_back(p);
    }
  }
  // Directory order is unspecified, so sorting keeps parameter indices, and with them the test
  // names built in TestName, the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// Builds a test name that gtest accepts: for example index 3 and "b01-two-textboxes.pptx" give
// "3_b01_two_textboxes_pptx".
std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).filename().string();
  for (char& c : name) {
    // Any byte that is not a letter or digit becomes '_'; the cast keeps bytes above 127 out of
    // std::isalnum's undefined range.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // The index prefix keeps names unique when files in different folders share a file name or
  // differ only in punctuation.
  return std::to_string(info.index) + "_" + name;
}

// Where two texts first differ, with control characters made visible.
std::string FirstDifference(const std::string& got, const std::string& want) {
  // After the loop `i` is the first differing byte, or the length of the shorter text when one is
  // a prefix of the other.
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  // Shows a 60-byte window starting 20 bytes before the difference (or at the start when it lies
  // within the first 20 bytes).
  auto show = [i](const std::string& s) {
    std::string out;
    for (char c : s.substr(i < 20 ? 0 : i - 20, 60)) {
      // The reader marks paragraph ends with '\r' and line breaks with '\v', so both are spelled
      // out to be visible in the failure message.
      out += c == '\r' ? "\\r" : c == '\v' ? "\\v" : std::string(1, c);
    }
    return out;
  };
  // Both lengths are reported, so a text that differs only by a missing or extra tail still reads
  // clearly.
  return "first difference at byte " + std::to_string(i) + " of " + std::to_string(got.size()) +
         " (expected " + std::to_string(want.size()) + "):\n  got  ..." + show(got) +
         "\n  want ..." + show(want);
}

// Guards against a fixture tree that is missing or thinned out, which would otherwise leave the
// parameterised suites silently small.
TEST(PresentationFixtures, ArePresent) {
  TALVORIN_REQUIRE_FIXTURES();
  // At least 150 presentations with an expected text and 50 without are required.
  EXPECT_GE(Presentations(true).size(), 150u) << "fixtures expected at " << kFixtures;
  EXPECT_GE(Presentations(false).size(), 50u);
}

// One instance per presentation that has an expected text; the parameter is its path.
class ExpectedText : public ::testing::TestWithParam<std::string> {};

TEST_P(ExpectedText, MatchesByteForByte) {
  const std::string& path = GetParam();
  // Legacy files can only be read through LibreOffice, so without it the case is skipped rather
  // than failed.
  if (NeedsOffice(path) && !HaveOffice()) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed; it is needed to read " << path;
  }
  const std::string want = ReadFile(path + ".expected.txt");
  // The whole-text entry point is the reference; the streaming and in-memory readers below must
  // give exactly the same bytes.
  const std::string got = ReadPresentationText(path);
  EXPECT_TRUE(got == want) << FirstDifference(got, want);
  // Streamed piece by piece, the same bytes.
  std::string streamed;
  // The sink is called with successive pieces; their concatenation must equal the expected text.
  StreamPresentationText(path, [&streamed](std::string_view piece) { streamed += piece; });
  EXPECT_TRUE(streamed == want) << FirstDifference(streamed, want);
  // The in-memory reader is only tried on files that need no conversion; its last argument is
  // false throughout this file, and a legacy file read that way is refused (see the
  // ole2-ppt-renamed case).
  if (!NeedsOffice(path)) {
    // The in-memory entry point must read exactly the same.
    EXPECT_EQ(ReadPresentationBytes(AsBytes(ReadFile(path)), path, false), got);
  }
}

// The lambda-free form uses TestName to turn each path into an index-prefixed name.
INSTANTIATE_TEST_SUITE_P(Presentation, ExpectedText, ::testing::ValuesIn(Presentations(true)), TestName);
// Without the shared fixtures there is no case.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExpectedText);

// One instance per presentation that has no expected text.
class RealFile : public ::testing::TestWithParam<std::string> {};

// Files without an expected result: their text or a clear error, nothing else.
TEST_P(RealFile, GivesTextOrANamedError) {
  // Only two outcomes are accepted: valid UTF-8 text, or an Error whose message names the file;
  // any other exception fails the test.
  const std::string& path = GetParam();
  if (NeedsOffice(path) && !HaveOffice()) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed; it is needed to read " << path;
  }
  try {
    EXPECT_TRUE(IsValidUtf8(ReadPresentationText(path)));
  } catch (const Error& e) {
    // Every reading error starts with "Cannot read '<path>': ", so the user always learns which
    // file failed.
    EXPECT_TRUE(Contains(e.what(), "Cannot read '" + path + "': ")) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Presentation, RealFile, ::testing::ValuesIn(Presentations(false)), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealFile);

// One broken or hostile fixture in malformed/ and what reading it must give.
struct MalformedCase {
  const char* file;
  // Matched as a substring of the error message when `text` is false, or compared whole with the
  // text read when it is true.
  const char* outcome;   // a part of the error message, or the whole text
  bool text = false;     // `outcome` is the text read
  // When false, only the in-memory read is tried; reading the file itself would take a different
  // path (conversion).
  bool by_path = true;   // also read from the file (not only from memory, unconverted)
};

// Every file in malformed/ needs a row here, which TableCoversEveryFile checks; the deep-nesting
// row is the one whose outcome is text rather than an error.
const MalformedCase kMalformed[] = {
    {"empty.pptx", "empty file"},
    {"text-renamed.pptx", "not a presentation: no zip signature"},
    // Read from the file, LibreOffice would convert it; from memory it is refused.
    {"ole2-ppt-renamed.pptx", "legacy PowerPoint files (.ppt, .pps, .pot) needs conversion", false,
     false},
    {"truncated-half.pptx", "corrupt or truncated zip archive"},
    {"truncated-eocd.pptx", "corrupt or truncated zip archive"},
    {"no-presentation-xml.pptx", "no presentation part"},
    {"slide-not-wellformed.pptx", "slide 1 (ppt/slides/slide1.xml): XML not well formed at line 2"},
    {"slide-invalid-utf8.pptx", "slide 1 (ppt/slides/slide1.xml): invalid UTF-8"},
    {"missing-slide-part.pptx", "slide 1 (ppt/slides/slide1.xml) missing"},
    {"dangling-slide-rid.pptx", "slide 2: relationship rId99 not found"},
    {"rel-target-traversal.pptx", "'../../../../etc/passwd' lies outside the package"},
    {"duplicate-zip-entry.pptx", "duplicate part name 'ppt/slides/slide1.xml'"},
    {"deep-nesting-100k.pptx", "Hello World ", true},
    {"billion-laughs.pptx", "slide 1 (ppt/slides/slide1.xml): refusing a document type declaration"},
    {"xxe-external-entity.pptx", "slide 1 (ppt/slides/slide1.xml): refusing a document type"},
    {"zip-bomb-2.2GB-slide.pptx", "too large (2200000000 bytes declared; possible zip bomb)"},
    {"zip-bomb-lying-size.pptx", "size mismatch / corrupt zip entry 'ppt/slides/slide1.xml'"},
};

// Lets gtest print a case by its file name instead of dumping the struct's bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.file; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

// Each case is read both from its file and from its bytes in memory, and both must give the same
// outcome.
TEST_P(Malformed, GivesItsOutcomeFromFileAndMemory) {
  TALVORIN_REQUIRE_FIXTURES();
  const MalformedCase& c = GetParam();
  const std::string path = kFixtures + "/malformed/" + c.file;
  const std::string bytes = ReadFile(path);
  for (const bool from_memory : {false, true}) {
    // Cases whose file read would reach LibreOffice are tried from memory only.
    if (!from_memory && !c.by_path) continue;
    SCOPED_TRACE(from_memory ? "from memory" : "from the file");
    try {
      // Both entry points get the same path, so the error prefix checked below is the same for
      // either.
      const std::string text =
          from_memory ? ReadPresentationBytes(AsBytes(bytes), path, false) : ReadPresentationText(path);
      // Reaching this line means no error was thrown, which is only right for a case whose outcome
      // is text.
      EXPECT_TRUE(c.text) << "no error; text: " << text;
      if (c.text) {
        EXPECT_EQ(text, c.outcome);
      }
    } catch (const Error& e) {
      EXPECT_FALSE(c.text) << e.what();
      EXPECT_TRUE(Contains(e.what(), "Cannot read '" + path + "': ")) << e.what();
      // The specific reason must appear after the common prefix, so each hostile input is told
      // apart by its message.
      EXPECT_TRUE(Contains(e.what(), c.outcome)) << e.what();
    }
  }
}

// Cases are named after their file, with every non-alphanumeric character turned into '_'.
INSTANTIATE_TEST_SUITE_P(Presentation, Malformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return n;
                         });

// Makes a new file dropped into malformed/ fail the build of tests until it has a row in
// kMalformed.
TEST(PresentationMalformed, TableCoversEveryFile) {
  TALVORIN_REQUIRE_FIXTURES();
  for (const auto& entry : fs::directory_iterator(kFixtures + "/malformed")) {
    const std::string name = entry.path().filename().string();
    // Notes beside the fixtures are not cases.
    if (name.ends_with(".md")) continue;
    EXPECT_TRUE(std::any_of(std::begin(kMalformed), std::end(kMalformed),
                            [&](const MalformedCase& c) { return name == c.file; }))
        << name;
  }
}

// ---- Packages built here, each pinning one rule ---------------------------

constexpr const char* kAbsent = "<absent>";
using Parts = std::map<std::string, std::string>;

// PresentationML, DrawingML and relationship namespaces of the transitional standard, used by the
// package builders below.
const std::string kPml = "http://schemas.openxmlformats.org/presentationml/2006/main";
const std::string kDml = "http://schemas.openxmlformats.org/drawingml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
// The markup-compatibility namespace and the PowerPoint 2010 namespace; Slide binds both so that
// mc:Choice Requires="p14" can be resolved.
const std::string kMc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
const std::string kP14 = "http://schemas.microsoft.com/office/powerpoint/2010/main";

// Wraps relationship elements in a package relationships part.
std::string Rels(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + kPkgRel + "\">" +
         body + "</Relationships>";
}
// Always a slide relationship; `extra` is spliced in as further attributes, such as
// TargetMode="External".
std::string Rel(const std::string& id, const std::string& target, const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/slide\" Target=\"" + target + "\"" +
         extra + "/>";
}
// Declares the a, p, r, mc and p14 prefixes on the slide root and puts `tree` inside a shape tree
// after its required group properties.
std::string Slide(const std::string& tree) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:sld xmlns:a=\"" + kDml + "\" xmlns:p=\"" +
         kPml + "\" xmlns:r=\"" + kRel + "\" xmlns:mc=\"" + kMc + "\" xmlns:p14=\"" + kP14 +
         "\"><p:cSld><p:spTree><p:nvGrpSpPr/>" + tree + "</p:spTree></p:cSld></p:sld>";
}
// A shape with a text body; the reader ends each such shape's text with a space, as the expected
// texts in kPackages show.
std::string Sp(const std::string& paragraphs) {
  return "<p:sp><p:nvSpPr/><p:spPr/><p:txBody><a:bodyPr/>" + paragraphs + "</p:txBody></p:sp>";
}
std::string P(const std::string& items) { return "<a:p>" + items + "</a:p>"; }
// A run with empty properties holding `text`, which is inserted raw, so entities, CDATA and even
// bytes that are not well formed pass through to the XML.
std::string R(const std::string& text) { return "<a:r><a:rPr/><a:t>" + text + "</a:t></a:r>"; }
// Alt, Choice and Fallback build mc:AlternateContent; `requires_list` is the space-separated
// prefix list that decides whether a Choice applies.
std::string Alt(const std::string& branches) {
  return "<mc:AlternateContent>" + branches + "</mc:AlternateContent>";
}
std::string Choice(const std::string& requires_list, const std::string& content) {
  return "<mc:Choice Requires=\"" + requires_list + "\">" + content + "</mc:Choice>";
}
std::string Fallback(const std::string& content) { return "<mc:Fallback>" + content + "</mc:Fallback>"; }
// The main presentation part with slide list `ids`; an empty list gives a presentation without
// slides.
std::string Presentation(const std::string& ids) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:presentation xmlns:p=\"" + kPml +
         "\" xmlns:r=\"" + kRel + "\"><p:sldIdLst>" + ids + "</p:sldIdLst></p:presentation>";
}
// A slide list entry pointing through relationship `rid` in presentation.xml.rels.
std::string SldId(int id, const std::string& rid) {
  return "<p:sldId id=\"" + std::to_string(id) + "\" r:id=\"" + rid + "\"/>";
}

// A one-slide package with `overrides` replacing, adding (or, with kAbsent,
// removing) parts; written with libzip to `path`.
void WritePackage(const Parts& overrides, const std::string& path) {
  // The default package: content types, the root relationship to ppt/presentation.xml, and one
  // slide reading "One " through rId2.
  Parts parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", Rels("<Relationship Id=\"rId1\" Type=\"" + kRel +
                           "/officeDocument\" Target=\"ppt/presentation.xml\"/>")},
      {"ppt/presentation.xml", Presentation(SldId(256, "rId2"))},
      {"ppt/_rels/presentation.xml.rels", Rels(Rel("rId2", "slides/slide1.xml"))},
      {"ppt/slides/slide1.xml", Slide(Sp(P(R("One"))))},
  };
  for (const auto& [name, content] : overrides) {
    // The kAbsent marker deletes a default part; any other content replaces it or adds a new part.
    if (content == kAbsent) {
      parts.erase(name);
    } else {
      parts[name] = content;
    }
  }
  int err = 0;
  // ZIP_TRUNCATE makes the archive start empty even if `path` already holds one.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(zip, nullptr) << "zip_open error " << err;
  for (const auto& [name, content] : parts) {
    // The last argument 0 leaves the buffer owned by `parts`; libzip reads it only at zip_close,
    // and `parts` lives until this function returns.
    zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
    ASSERT_NE(src, nullptr);
    // libzip takes the source only when the add succeeds, so on failure it is freed here before
    // the test fails.
    if (zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(src);
      FAIL() << "cannot add " << name << ": " << zip_strerror(zip);
    }
  }
  // Entries are actually written at close, so a failure to write the archive shows up here.
  ASSERT_EQ(zip_close(zip), 0);
}

// `xml` (ASCII, declared UTF-8) as UTF-16LE with a byte-order mark.
std::string Utf16Le(std::string xml) {
  xml.replace(xml.find("UTF-8"), 5, "UTF-16");
  // The byte-order mark FF FE marks little-endian UTF-16.
  std::string out = "\xFF\xFE";
  for (char c : xml) {
    // An ASCII byte followed by a zero byte is its UTF-16LE code unit: "<a" becomes 3C 00 61 00.
    out += c;
    out += '\0';
  }
  return out;
}

// A package built by WritePackage from `parts` over the defaults, and the text or error reading it
// must give.
struct PackageCase {
  const char* what;
  Parts parts;
  std::string outcome;  // the text, or a part of the error when `error`
  bool error = false;
};

// The strict (ISO) namespaces, which the reader must accept in place of the transitional ones.
const std::string kStrictPml = "http://purl.oclc.org/ooxml/presentationml/main";
const std::string kStrictDml = "http://purl.oclc.org/ooxml/drawingml/main";
const std::string kStrictRel = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// Traced for the first case: paragraph one gives "a", the break "\v", the field "7", the kept "
// " run and "\r" at its end; the empty paragraph gives "\r"; the third decodes to "<AB&<c>"; the
// shape's end adds " ". So "a\v7   \r\r<AB&<c> ".
const PackageCase kPackages[] = {
    {"runs, fields, breaks, kept whitespace, entities and CDATA",
     {{"ppt/slides/slide1.xml",
       Slide(Sp(P("<a:pPr/>" + R("a") + "<a:br/><a:fld id=\"{1}\" type=\"slidenum\"><a:t>7</a:t></a:fld>" +
                  R("   ") + "<a:endParaRPr/>") +
                P("") + P(R("&lt;&#x41;&#66;&amp;<![CDATA[<c>]]>"))))}},
     "a\v7   \r\r<AB&<c> "},
    {"control characters of the text become spaces, byte for byte",
     {{"ppt/slides/slide1.xml",
       Slide(Sp(P(R("a&#12;b&#27;[31mc&#29;d\xC2\x9B" "e\x7F" "f"))))}},
     "a b [31mc d  e f "},
    {"a shape without text body gives one space; groups, pictures, frames, connectors nothing",
     {{"ppt/slides/slide1.xml",
       Slide("<p:sp><p:spPr/></p:sp><p:grpSp>" + Sp(P(R("in group"))) +
             "</p:grpSp><p:pic/><p:graphicFrame/><p:cxnSp/>" + Sp(P(R("B"))))}},
     " B "},
    {"elements are matched by namespace, not by prefix",
     {{"ppt/slides/slide1.xml",
       "<sld xmlns=\"" + kPml + "\" xmlns:d=\"" + kDml + "\"><cSld><spTree><sp><txBody><d:p><d:r><d:t>" +
           "Free</d:t></d:r></d:p></txBody></sp><p:sp xmlns:p=\"urn:other\"><p:txBody/></p:sp>" +
           "</spTree></cSld></sld>"}},
     "Free "},
    {"strict namespaces throughout",
     {{"_rels/.rels",
       Rels("<Relationship Id=\"rId1\" Type=\"" + kStrictRel +
            "/officeDocument\" Target=\"ppt/presentation.xml\"/>")},
      {"ppt/presentation.xml", "<p:presentation xmlns:p=\"" + kStrictPml + "\" xmlns:r=\"" +
                                   kStrictRel + "\"><p:sldIdLst>" + SldId(256, "rId2") +
                                   "</p:sldIdLst></p:presentation>"},
      {"ppt/slides/slide1.xml", "<p:sld xmlns:p=\"" + kStrictPml + "\" xmlns:a=\"" + kStrictDml +
                                    "\"><p:cSld><p:spTree>" + Sp(P(R("Strict"))) +
                                    "</p:spTree></p:cSld></p:sld>"}},
     "Strict "},
    {"slides follow the slide list, not the part names",
     {{"ppt/presentation.xml", Presentation(SldId(256, "rId3") + SldId(257, "rId2"))},
      {"ppt/_rels/presentation.xml.rels",
       Rels(Rel("rId2", "slides/slide1.xml") + Rel("rId3", "/ppt/slides/slide2.xml"))},
      {"ppt/slides/slide2.xml", Slide(Sp(P(R("Two"))))}},
     "Two One "},
    {"no slide list: no text", {{"ppt/presentation.xml", Presentation("")}}, ""},
    {"mc:Choice requiring Office namespaces is taken",
     {{"ppt/slides/slide1.xml",
       Slide(Alt(Choice("p14", Sp(P(R("Choice")))) + Fallback(Sp(P(R("Fallback"))))))}},
     "Choice "},
    {"mc:Fallback when a required namespace is unknown or unbound; first fitting choice wins",
     {{"ppt/slides/slide1.xml",
       Slide("<mc:AlternateContent xmlns:x=\"urn:x\">" + Choice("p14 x", Sp(P(R("No1")))) +
             Choice("zz", Sp(P(R("No2")))) + Fallback(Sp(P(R("Fallback")))) +
             "</mc:AlternateContent>" +
             Alt(Choice("x", Sp(P(R("No3")))) + Choice("p14", Sp(P(R("Second")))) +
                 Choice("p14", Sp(P(R("Third"))))))}},
     "Fallback Second "},
    {"nested mc:AlternateContent",
     {{"ppt/slides/slide1.xml",
       Slide(Alt(Choice("p14", Alt(Choice("zz", Sp(P(R("No")))) + Fallback(Sp(P(R("Inner"))))) +
                                   Sp(P(R("Outer"))))))}},
     "Inner Outer "},
    {"part names are found ignoring case and with %XX decoded",
     {{"ppt/_rels/presentation.xml.rels", Rels(Rel("rId2", "Slides/SLIDE%31.xml"))}},
     "One "},
    {"UTF-16 part with a byte-order mark",
     {{"ppt/slides/slide1.xml", Utf16Le(Slide(Sp(P(R("Wide")))))}},
     "Wide "},
    {"a slide relationship to an external target",
     {{"ppt/_rels/presentation.xml.rels",
       Rels(Rel("rId2", "file:///etc/hostname", " TargetMode=\"External\""))}},
     "slide 1: relationship rId2 points outside the package", true},
    {"an absolute target above the root",
     {{"ppt/_rels/presentation.xml.rels", Rels(Rel("rId2", "/../slide1.xml"))}},
     "lies outside the package", true},
    {"a word-processing document",
     {{"ppt/presentation.xml", "<w:document xmlns:w=\"urn:w\"/>"}},
     "not a presentation: the main part 'ppt/presentation.xml' is a word-processing document", true},
    {"a slide relationship to a part that is no slide",
     {{"ppt/_rels/presentation.xml.rels", Rels(Rel("rId2", "presentation.xml"))}},
     "slide 1 (ppt/presentation.xml) is not a slide", true},
    {"part names differing only in case",
     {{"ppt/slides/Slide1.xml", Slide("")}},
     "duplicate part name", true},
    {"a document type declaration in the presentation part",
     {{"ppt/presentation.xml", "<!DOCTYPE p [<!ENTITY e \"x\">]>" + Presentation("")}},
     "presentation part 'ppt/presentation.xml': refusing a document type declaration", true},
    {"a NUL character",
     {{"ppt/slides/slide1.xml", Slide(Sp(P(R(std::string("a\0b", 3)))))}},
     "slide 1 (ppt/slides/slide1.xml): XML not well formed", true},
    {"a character reference to NUL",
     {{"ppt/slides/slide1.xml", Slide(Sp(P(R("kept&#0;lost") + R("&#x000;"))))}},
     "slide 1 (ppt/slides/slide1.xml): XML not well formed at line 1", true},
    {"a character reference to a surrogate",
     {{"ppt/slides/slide1.xml", Slide(Sp(P(R("&#xD800;"))))}},
     "not valid UTF-8", true},
    {"no officeDocument relationship, an OpenDocument text",
     {{"_rels/.rels", kAbsent}, {"mimetype", "application/vnd.oasis.opendocument.text"}},
     "not a presentation: an OpenDocument file of type application/vnd.oasis.opendocument.text",
     true},
    {"a relationships part in the namespace of Office 2007's test versions",
     {{"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas."
       "microsoft.com/package/2005/06/relationships\"><Relationship Id=\"rId1\" Type=\"" +
           kRel + "/officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>"}},
     "relationships part '_rels/.rels' is in an old namespace from before the Office Open XML "
     "standard ('http://schemas.microsoft.com/package/2005/06/relationships')",
     true},
    {"an encrypted OpenDocument presentation is named so, not converted",
     {{"_rels/.rels", kAbsent},
      {"mimetype", "application/vnd.oasis.opendocument.presentation"},
      {"META-INF/manifest.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><m:manifest xmlns:m=\"urn:oasis:names:tc:"
       "opendocument:xmlns:manifest:1.0\"><m:file-entry m:full-path=\"content.xml\"><m:"
       "encryption-data m:checksum-type=\"SHA1/1K\"/></m:file-entry></m:manifest>"}},
     "encrypted (password-protected) presentation", true},
    {"an OpenDocument presentation without its content",
     {{"_rels/.rels", kAbsent}, {"mimetype", "application/vnd.oasis.opendocument.presentation"}},
     "no slides (the OpenDocument package has no content.xml)", true},
};

// Lets gtest print a case by its description.
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.what; }

class Package : public ::testing::TestWithParam<PackageCase> {};

// Each case's package is written to a fresh folder and read from the file and from memory.
TEST_P(Package, ReadsAsExpectedFromFileAndMemory) {
  const PackageCase& c = GetParam();
  SCOPED_TRACE(c.what);
  TempDir dir;
  const std::string path = dir / "deck.pptx";
  WritePackage(c.parts, path);
  const std::string bytes = ReadFile(path);
  for (const bool from_memory : {false, true}) {
    SCOPED_TRACE(from_memory ? "from memory" : "from the file");
    // Conversion is turned off from memory only; the file case must not reach it.
    if (!from_memory && Contains(c.outcome, "needs conversion")) continue;
    try {
      const std::string text =
          from_memory ? ReadPresentationBytes(AsBytes(bytes), path, false) : ReadPresentationText(path);
      EXPECT_FALSE(c.error) << "no error; text: " << text;
      // Whole-text equality, with FirstDifference pointing at the first differing byte.
      EXPECT_TRUE(text == c.outcome) << FirstDifference(text, c.outcome);
    } catch (const Error& e) {
      EXPECT_TRUE(c.error) << e.what();
      EXPECT_TRUE(Contains(e.what(), "Cannot read '" + path + "': ")) << e.what();
      EXPECT_TRUE(Contains(e.what(), c.outcome)) << e.what();
    }
  }
}

// Descriptions contain spaces and punctuation, so cases are named by their index instead.
INSTANTIATE_TEST_SUITE_P(Presentation, Package, ::testing::ValuesIn(kPackages), [](const auto& info) {
  return "case" + std::to_string(info.index);
});

// A flipped byte inside an entry's compressed data is reported by libzip's
// checks, never passed on as text.
// A shape standing for a placeholder of `type` ("title", "body", ...).
std::string Placeholder(const std::string& type, const std::string& paragraphs) {
  // The placeholder type sits in p:nvPr/p:ph; the reader uses "title" and "ctrTitle" for slide
  // titles and "body" for notes, as the tests below show.
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"x\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"" + type +
         "\"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>" + paragraphs +
         "</p:txBody></p:sp>";
}

// Three slides (the second without a title, the third listed twice), notes
// on the first, and document properties.
Parts TitledDeckWithNotes() {
  // Relationship type that joins a slide to its notes slide.
  const std::string notes_type = kRel + "/notesSlide";
  return {
      {"_rels/.rels",
       Rels("<Relationship Id=\"rId1\" Type=\"" + kRel +
            "/officeDocument\" Target=\"ppt/presentation.xml\"/><Relationship Id=\"rId2\" "
            "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
            "core-properties\" Target=\"docProps/core.xml\"/>")},
      {"docProps/core.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cp:coreProperties xmlns:cp=\"http://schemas."
       "openxmlformats.org/package/2006/metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/"
       "elements/1.1/\"><dc:title>  The Deck\n</dc:title><dc:creator>Ada L.</dc:creator>"
       "</cp:coreProperties>"},
      {"ppt/presentation.xml",
       Presentation(SldId(256, "rId2") + SldId(257, "rId3") + SldId(258, "rId4") +
                    SldId(259, "rId4"))},
      {"ppt/_rels/presentation.xml.rels",
       Rels(Rel("rId2", "slides/slide1.xml") + Rel("rId3", "slides/slide2.xml") +
            Rel("rId4", "slides/slide3.xml"))},
      {"ppt/slides/slide1.xml", Slide(Placeholder("ctrTitle", P(R("Hello")) + P(R("World"))) +
                                      Sp(P(R("First"))))},
      {"ppt/slides/_rels/slide1.xml.rels",
       Rels("<Relationship Id=\"rId9\" Type=\"" + notes_type +
            "\" Target=\"../notesSlides/notesSlide1.xml\"/>")},
      {"ppt/notesSlides/notesSlide1.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:notes xmlns:a=\"" + kDml + "\" xmlns:p=\"" +
           kPml + "\"><p:cSld><p:spTree>" + Placeholder("sldImg", "") +
           Placeholder("body", P(R("Say hi"))) + Placeholder("sldNum", P(R("1"))) +
           "</p:spTree></p:cSld></p:notes>"},
      {"ppt/slides/slide2.xml", Slide(Sp(P(R("Untitled"))))},
      {"ppt/slides/slide3.xml", Slide(Placeholder("title", P(R("End")  + "<a:br/>" + R("Page"))))},
  };
}

// One read gives the text, the document title and author, per-slide titles and the end of each
// slide's text; a second asks for notes as well.
TEST(PresentationContent, SlideTitlesMarksNotesAndDocumentProperties) {
  TempDir dir;
  WritePackage(TitledDeckWithNotes(), dir / "deck.pptx");
  std::vector<std::string> notices;
  const ooxml::PresentationContent plain = ReadPresentationContent(
      dir / "deck.pptx",
      Reading(false, true, [&](const std::string& n) { notices.push_back(n); }));
  // The third slide, listed twice, is read and given once.
  EXPECT_EQ(plain.text, "Hello\rWorld First Untitled End\vPage ");
  EXPECT_EQ(plain.text, ReadPresentationText(dir / "deck.pptx"));
  // The only notice is the one for slide 3, which the list names twice.
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(plain.title, "The Deck");
  EXPECT_EQ(plain.author, "Ada L.");
  // A title's paragraphs and line breaks are joined with single spaces: "Hello\rWorld" becomes
  // "Hello World".
  EXPECT_EQ(plain.titles, (std::vector<std::string>{"Hello World", "", "End Page"}));
  ASSERT_EQ(plain.slides.size(), 3u);
  // Each mark is the byte offset where its slide's text ends and the index of its part:
  // "Hello\rWorld First " is 18 bytes, "Untitled " adds 9 to 27, "End\vPage " adds 9 to 36.
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> marks = {{18, 0}, {27, 1}, {36, 2}};
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(plain.slides[i].end, marks[i].first) << i;
    EXPECT_EQ(plain.slides[i].part, marks[i].second) << i;
  }
  // Notes: the body placeholder only, right after its slide's text.
  const ooxml::PresentationContent notes =
      ReadPresentationContent(dir / "deck.pptx", Reading(true, false));
  // With notes, only the body placeholder's "Say hi " follows the first slide's text; the slide
  // image and number placeholders add nothing.
  EXPECT_EQ(notes.text, "Hello\rWorld First Say hi Untitled End\vPage ");
  // 18 bytes of slide text plus 7 of notes end the first slide at 25; the other slides shift by
  // the same 7, to 34 and 43.
  EXPECT_EQ(notes.slides[0].end, 25u);
  EXPECT_EQ(notes.slides[2].end, 43u);
}

// Compares a deck with title placeholders against a copy of it with every title placeholder
// removed.
TEST(PresentationContent, SlidesThatLostTheirTitlesTakeTheirFirstTextWhenAsked) {
  TempDir dir;
  WritePackage(TitledDeckWithNotes(), dir / "deck.pptx");
  // The same deck with plain shapes in place of the title placeholders.
  Parts untitled = TitledDeckWithNotes();
  for (auto& part : untitled) {
    // Both title spellings are removed, which turns each title shape into a plain shape with the
    // same text.
    for (const std::string ph : {"<p:ph type=\"ctrTitle\"/>", "<p:ph type=\"title\"/>"}) {
      // Searching again from the start after each erase removes every occurrence, whatever its
      // position.
      for (auto at = part.second.find(ph); at != std::string::npos; at = part.second.find(ph)) {
        part.second.erase(at, ph.size());
      }
    }
  }
  WritePackage(untitled, dir / "untitled.pptx");
  const struct {
    const char* deck;
    bool lost;
    bool streamed;
    std::vector<std::string> titles;
  } cases[] = {
      {"deck.pptx", false, false, {"Hello World", "", "End Page"}},
      {"deck.pptx", true, false, {"Hello World", "Untitled", "End Page"}},
      {"deck.pptx", true, true, {"Hello World", "Untitled", "End Page"}},
      // A deck without any title placeholder had none to lose.
      {"untitled.pptx", true, false, {"", "", ""}},
  };
  // With the option set, a slide without title placeholder takes its first text as title only when
  // the deck has title placeholders elsewhere; a deck with none keeps empty titles.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.deck) + (c.lost ? " lost" : "") + (c.streamed ? " streamed" : ""));
    std::string streamed;
    ooxml::ReadOptions options;
    options.untitled_slides_lost_their_titles = c.lost;
    // With a sink set, the text goes to the sink, so it is gathered there and compared instead of
    // content.text.
    if (c.streamed) options.sink = [&streamed](std::string_view piece) { streamed += piece; };
    const ooxml::PresentationContent content = ReadPresentationContent(dir / c.deck, options);
    EXPECT_EQ(content.titles, c.titles);
    // The text is the same either way.
    EXPECT_EQ(c.streamed ? streamed : content.text, ReadPresentationText(dir / c.deck));
  }
}

// Slide lists that name a slide part again, by the same relationship or by
// another one spelling the same part: each slide is read and given once,
// where the list first names it, and the user is told once.
struct RepeatedSlidesCase {
  // One slide list with its relationships, the text it must give, and the notice it must raise.
  const char* what;
  std::string list;
  std::string rels;
  std::string text;
  // Matched as a substring of the single notice; an empty string means no notice at all.
  std::string notice;  // part of the one notice; empty: none
};

TEST(PresentationContent, ASlideTheListNamesAgainIsGivenOnceWithANotice) {
  // Slide 2's relationship, shared by every case; its part is added by WritePackage below.
  const std::string two = Rel("rId3", "slides/slide2.xml");
  // The third case names slide1.xml three ways, relative, absolute and with "./", ".." and other
  // letter case, all resolving to one part; the last case shows that order follows the first
  // mention, giving "Two One ".
  const RepeatedSlidesCase cases[] = {
      {"every slide once", SldId(256, "rId2") + SldId(257, "rId3"),
       Rels(Rel("rId2", "slides/slide1.xml") + two), "One Two ", ""},
      {"one part three times by one id", SldId(256, "rId2") + SldId(257, "rId2") + SldId(258, "rId2"),
       Rels(Rel("rId2", "slides/slide1.xml")), "One ",
       "names a slide more than once ('ppt/slides/slide1.xml' 3 times)"},
      {"one part three times by three ids, another slide between",
       SldId(256, "rId2") + SldId(257, "rId3") + SldId(258, "rId4") + SldId(259, "rId5"),
       Rels(Rel("rId2", "slides/slide1.xml") + two + Rel("rId4", "/ppt/slides/slide1.xml") +
            Rel("rId5", "./slides/../slides/SLIDE1.xml")),
       "One Two ", "'ppt/slides/slide1.xml' 3 times"},
      {"two parts repeated", SldId(256, "rId3") + SldId(257, "rId2") + SldId(258, "rId3") +
                                 SldId(259, "rId2"),
       Rels(Rel("rId2", "slides/slide1.xml") + two), "Two One ",
       "names 2 slides more than once ('ppt/slides/slide2.xml' 2 times, "
       "'ppt/slides/slide1.xml' 2 times); each slide is read once"},
  };
  for (const RepeatedSlidesCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "deck.pptx";
    WritePackage({{"ppt/presentation.xml", Presentation(c.list)},
                  {"ppt/_rels/presentation.xml.rels", c.rels},
                  {"ppt/slides/slide2.xml", Slide(Sp(P(R("Two"))))}},
                 path);
    // The streaming and the whole-content readers must agree on the text and on the single notice.
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(streamed ? "streamed" : "whole");
      std::vector<std::string> notices;
      const auto notice = [&](const std::string& n) { notices.push_back(n); };
      std::string text;
      // The streaming call takes a null pointer and false before the notice callback; those middle
      // arguments are unchanged from the other calls in this file.
      if (streamed) {
        StreamPresentationText(path, [&](std::string_view piece) { text += piece; }, nullptr,
                               false, notice);
      } else {
        text = ReadPresentationContent(path, Reading(false, false, notice)).text;
      }
      EXPECT_EQ(text, c.text);
      if (c.notice.empty()) {
        // The streamed message is built only when the check fails, so front() is reached only when
        // a notice is present.
        EXPECT_TRUE(notices.empty()) << notices.front();
      } else {
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(Contains(notices[0], c.notice)) << notices[0];
      }
    }
  }
}

// The CPU time this process has used, in seconds.
double ProcessCpuSeconds() {
  // CPU time of all threads of this process, so time spent waiting on a loaded machine does not
  // count against the bound.
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 100,000 slides are read in time that grows with their number: costs that
// grow with it for every slide (a search through all relationships or zip
// entries, a system call per entry, a copy of the slide list) would take
// minutes. The bound is wide enough for a sanitizer build on a loaded
// machine; bench/large_inputs.sh measures the real figure.
TEST(PresentationScale, AHundredThousandSlidesAreReadInLinearTime) {
  // Slide parts, list entries and relationships are generated in step: slide s has id 255+s and
  // relationship rId(s+1).
  constexpr int kSlides = 100'000;
  Parts parts;
  std::string list;
  std::string rels;
  for (int s = 1; s <= kSlides; ++s) {
    const std::string id = "rId" + std::to_string(s + 1);
    list += SldId(255 + s, id);
    rels += Rel(id, "slides/slide" + std::to_string(s) + ".xml");
    parts["ppt/slides/slide" + std::to_string(s) + ".xml"] =
        Slide(Sp(P(R("S" + std::to_string(s)))));
  }
  parts["ppt/presentation.xml"] = Presentation(list);
  parts["ppt/_rels/presentation.xml.rels"] = Rels(rels);
  TempDir dir;
  WritePackage(parts, dir / "deck.pptx");
  // The parts are no longer needed once written, so their memory is freed before the timed read.
  parts.clear();
  const double start = ProcessCpuSeconds();
  std::string text;
  // The streaming reader is timed, so text is accumulated through the sink.
  StreamPresentationText(dir / "deck.pptx", [&](std::string_view piece) { text += piece; });
  const double used = ProcessCpuSeconds() - start;
  EXPECT_TRUE(text.starts_with("S1 S2 S3 "));
  EXPECT_TRUE(text.ends_with(" S99999 S100000 "));
  // Digits of 1..100000: 9 + 180 + 2700 + 36000 + 450000 + 6 = 488895; each slide adds "S" and a
  // trailing space, 2 bytes more.
  EXPECT_EQ(text.size(), 488'895u + 2 * kSlides);  // the digits of 1..100000, "S" and a space each
  // Sixty CPU seconds is far above linear cost but far below the minutes a per-slide scan of all
  // slides would take.
  EXPECT_LT(used, 60.0) << "CPU seconds for " << kSlides << " slides";
}

// A manifest of many encryption elements in a namespace of their own,
// beside many namespace declarations, is checked in time that grows with
// its size: a search through every declaration for every element took
// minutes on a few kilobytes of zip.
TEST(PresentationScale, AManifestOfManyElementsAndDeclarationsIsCheckedInLinearTime) {
  // The manifest binds 100,000 prefixes all to one namespace and then has 100,000 entries whose
  // encryption element lies in another namespace.
  constexpr int kCount = 100'000;
  std::string declarations;
  for (int k = 0; k < kCount; ++k) declarations += " xmlns:n" + std::to_string(k) + "=\"urn:x\"";
  std::string entries;
  for (int k = 0; k < kCount; ++k) {
    // The x prefix is bound to "urn:not-the-manifest", so these elements must not count as the
    // manifest's encryption data.
    entries += "<m:file-entry m:full-path=\"p" + std::to_string(k) + "\"><x:encryption-data/></m:file-entry>";
  }
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><m:manifest xmlns:m=\"urn:oasis:names:tc:"
      "opendocument:xmlns:manifest:1.0\"" + declarations + " xmlns:x=\"urn:not-the-manifest\">" +
      entries + "</m:manifest>";
  TempDir dir;
  WritePackage({{"_rels/.rels", kAbsent},
                {"mimetype", "application/vnd.oasis.opendocument.presentation"},
                {"META-INF/manifest.xml", manifest}},
               dir / "deck.odp");
  const double start = ProcessCpuSeconds();
  try {
    // With no content.xml the read must fail; reaching the next line means it did not.
    ReadPresentationText(dir / "deck.odp");
    ADD_FAILURE() << "a package without content read";
  } catch (const Error& e) {
    // Not encrypted: the elements are in another namespace.
    EXPECT_TRUE(Contains(e.what(), "no content.xml")) << e.what();
  }
  // Twenty CPU seconds for a check that should be linear in the size of the manifest.
  EXPECT_LT(ProcessCpuSeconds() - start, 20.0) << "CPU seconds";
}

// The work file's pauses add up to half an hour at most, however many a
// few lines of text ask for; the reader tells so.
TEST(PresentationContent, TheWorkFilesPausesAreHeldToATotal) {
  // 400 pause markers in a few lines of the first slide, then a second slide with "b".
  TempDir dir;
  std::string markers;
  for (int k = 0; k < 400; ++k) markers += "a[pause:10]";
  testing::WriteDeck(dir / "deck.pptx", {"", "", {{"", {markers}, ""}, {"", {"b"}, ""}}});
  RunContext context(dir.path());
  ooxml::ReadOptions options;
  std::vector<std::string> told;
  options.notice = [&told](const std::string& text) { told.push_back(text); };
  // The rewrite callback applies MarkPauses to each slide before the work file is written; the
  // work file is output.txt in the run's folder.
  ExtractPresentationContent(dir / "deck.pptx", context, TextEncoding::kUtf8, options, nullptr,
                             [](const ooxml::PresentationContent&) -> SlideRewrite {
                               return [](std::string_view slide) { return MarkPauses(slide); };
                             },
                             PauseToken(2000));
  const std::string work = ReadFile(dir / "output.txt");
  long long total = 0;
  // Negative pause values, if any, count as zero; the sum must land exactly on the cap.
  for (const ScriptPart& part : SplitPauses(work)) total += std::max(0, part.pause_ms);
  EXPECT_EQ(total, kMaxPresentationPauseMilliseconds);
  // The cap trims pauses, not text: all 400 letters and the second slide's text remain.
  EXPECT_EQ(std::count(work.begin(), work.end(), 'a'), 400);
  EXPECT_NE(work.find('b'), std::string::npos);
  ASSERT_EQ(told.size(), 1u);
  // The single notice says the pauses were held to the total.
  EXPECT_TRUE(Contains(told[0], "more than 30 minutes")) << told[0];
}

// Five slides titled T1..T5 with body S1..S5, read with a chosen-slides filter and with or without
// hidden slides.
TEST(PresentationContent, ChosenSlidesAndHiddenOnesLeftOut) {
  TempDir dir;
  Parts parts;
  std::string list;
  std::string rels;
  for (int s = 1; s <= 5; ++s) {
    const std::string id = "rId" + std::to_string(s + 1);
    list += SldId(255 + s, id);
    rels += Rel(id, "slides/slide" + std::to_string(s) + ".xml");
    // Each slide has a title placeholder and a plain shape, so its text reads "Tn Sn ".
    std::string slide = Slide(Placeholder("title", P(R("T" + std::to_string(s)))) +
                              Sp(P(R("S" + std::to_string(s)))));
    // Slides 2 and 4 are hidden, in the two spellings of false.
    if (s == 2) slide.replace(slide.find("<p:sld "), 7, "<p:sld show=\"0\" ");
    if (s == 4) slide.replace(slide.find("<p:sld "), 7, "<p:sld show=\"false\" ");
    parts["ppt/slides/slide" + std::to_string(s) + ".xml"] = slide;
  }
  parts["ppt/presentation.xml"] = Presentation(list);
  parts["ppt/_rels/presentation.xml.rels"] = Rels(rels);
  WritePackage(parts, dir / "deck.pptx");
  const struct {
    std::function<bool(std::uint32_t)> wanted;
    bool skip_hidden;
    const char* text;
    std::vector<std::uint32_t> numbers;
  } cases[] = {
      {{}, false, "T1 S1 T2 S2 T3 S3 T4 S4 T5 S5 ", {1, 2, 3, 4, 5}},
      {{}, true, "T1 S1 T3 S3 T5 S5 ", {1, 3, 5}},
      {[](std::uint32_t n) { return n >= 2 && n <= 4; }, false, "T2 S2 T3 S3 T4 S4 ", {2, 3, 4}},
      {[](std::uint32_t n) { return n >= 2; }, true, "T3 S3 T5 S5 ", {3, 5}},
      {[](std::uint32_t) { return false; }, false, "", {}},
  };
  // Traced for the fourth case: n >= 2 leaves 2..5, and skipping hidden slides drops 2 and 4,
  // giving "T3 S3 T5 S5 " and numbers {3, 5}.
  for (const auto& c : cases) {
    ooxml::ReadOptions options;
    options.slide_wanted = c.wanted;
    options.skip_hidden = c.skip_hidden;
    const ooxml::PresentationContent content = ReadPresentationContent(dir / "deck.pptx", options);
    EXPECT_EQ(content.text, c.text);
    std::vector<std::uint32_t> numbers;
    for (const ooxml::SlideMark& mark : content.slides) {
      // A mark's number is the slide's position in the list, counted from 1, kept even when
      // earlier slides are left out.
      numbers.push_back(mark.number);
      // Each mark's title is its own slide's.
      EXPECT_EQ(content.titles.at(mark.part), "T" + std::to_string(mark.number));
    }
    EXPECT_EQ(numbers, c.numbers) << c.text;
  }
}

// The language most of the text is marked with, else the document's default.
TEST(PresentationContent, TheLanguageMostOfTheTextIsMarkedWith) {
  // A deck whose runs are marked de-DE gives that language; one without any mark gives an empty
  // string.
  TempDir dir;
  testing::WriteDeck(dir / "de.pptx", {"", "", {{"Titel", {"Ein langer deutscher Satz steht hier."}, ""}}, "de-DE"});
  testing::WriteDeck(dir / "none.pptx", {"", "", {{"", {"Unmarked."}, ""}}});
  EXPECT_EQ(ReadPresentationContent(dir / "de.pptx", {}).language, "de-DE");
  EXPECT_EQ(ReadPresentationContent(dir / "none.pptx", {}).language, "");

  // Weighed by length: the long French run outweighs two short English ones.
  Parts parts;
  // The presentation's default text style names it-IT, the fallback when no run carries a
  // language.
  parts["ppt/presentation.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p:presentation xmlns:a=\"" + kDml +
      "\" xmlns:p=\"" + kPml + "\" xmlns:r=\"" + kRel + "\"><p:sldIdLst>" + SldId(256, "rId2") +
      "</p:sldIdLst><p:defaultTextStyle><a:lvl1pPr><a:defRPr lang=\"it-IT\"/></a:lvl1pPr>"
      "</p:defaultTextStyle></p:presentation>";
  parts["ppt/_rels/presentation.xml.rels"] = Rels(Rel("rId2", "slides/slide1.xml"));
  const auto run = [](const char* lang, const char* text) {
    return "<a:r><a:rPr lang=\"" + std::string(lang) + "\"/><a:t>" + text + "</a:t></a:r>";
  };
  // "Hi" and "there" give 7 characters of en-US against 35 of fr-FR, so French wins by length, not
  // by the count of runs.
  parts["ppt/slides/slide1.xml"] =
      Slide(Sp(P(run("en-US", "Hi") + run("fr-FR", "Une phrase assez longue en francais") +
                 run("en-US", "there"))));
  WritePackage(parts, dir / "mixed.pptx");
  EXPECT_EQ(ReadPresentationContent(dir / "mixed.pptx", {}).language, "fr-FR");
  // Without marks on the runs, the default text style's language.
  parts["ppt/slides/slide1.xml"] = Slide(Sp(P(R("Ciao"))));
  WritePackage(parts, dir / "default.pptx");
  EXPECT_EQ(ReadPresentationContent(dir / "default.pptx", {}).language, "it-IT");
}

TEST(PresentationContent, RewrittenSlidesKeepTheirMarks) {
  // Marks are {end, part, number}: the text "one two three tail" has slides ending at 4, 8 and 14,
  // and "tail" after the last mark.
  ooxml::PresentationContent content;
  content.text = "one two three tail";
  content.slides = {{4, 0, 1}, {8, 1, 2}, {14, 2, 5}};
  // Each slide's span is handed to the rewrite separately, and the tail after the last mark is
  // rewritten too.
  RewriteSlides(content, [](std::string_view slide) { return "<" + std::string(slide) + ">"; });
  EXPECT_EQ(content.text, "<one ><two ><three ><tail>");
  ASSERT_EQ(content.slides.size(), 3u);
  // Each end moves by the growth of every span up to it: "<one >" ends at 6, "<two >" at 12,
  // "<three >" at 20.
  EXPECT_EQ(content.slides[0].end, 6u);
  EXPECT_EQ(content.slides[1].end, 12u);
  EXPECT_EQ(content.slides[2].end, 20u);
  EXPECT_EQ(content.slides[2].number, 5u);
  // A form feed goes between slides; none follows the last slide's span before the tail.
  EXPECT_EQ(TextWithSlideBreaks(content), "<one >\f<two >\f<three ><tail>");
}

// A core properties part that is not XML leaves title and author empty without failing the read of
// the slides.
TEST(PresentationContent, BrokenDocumentPropertiesLeaveTitleAndAuthorEmpty) {
  TempDir dir;
  Parts parts = TitledDeckWithNotes();
  parts["docProps/core.xml"] = "<not xml";
  WritePackage(parts, dir / "deck.pptx");
  const ooxml::PresentationContent content =
      ReadPresentationContent(dir / "deck.pptx", Reading(false, true));
  EXPECT_EQ(content.title, "");
  EXPECT_EQ(content.author, "");
  // The three slide titles are still read, showing that the slides were not affected.
  EXPECT_EQ(content.titles.size(), 3u);
}

// Flips one byte inside the compressed data of a slide entry in a real fixture and expects
// libzip's checks to report the entry as corrupt.
TEST(PresentationPackage, CorruptEntryDataIsAnError) {
  TALVORIN_REQUIRE_FIXTURES();
  std::string bytes = ReadFile(kFixtures + "/decks/b01-two-textboxes.pptx");
  const std::string name = "ppt/slides/slide1.xml";
  std::size_t at = std::string::npos;
  // Walks every local file header signature; each header gives its name length at offset 26 and
  // its extra field length at offset 28, both little-endian.
  for (std::size_t pos = bytes.find("PK\x03\x04"); pos != std::string::npos; pos = bytes.find("PK\x03\x04", pos + 4)) {
    const auto u16 = [&](std::size_t o) {
      return static_cast<std::size_t>(static_cast<unsigned char>(bytes[o])) |
             static_cast<std::size_t>(static_cast<unsigned char>(bytes[o + 1])) << 8;
    };
    // The entry's name starts right after the 30-byte fixed header.
    if (bytes.compare(pos + 30, u16(pos + 26), name) == 0) {
      // The data starts after the header, name and extra field; the byte flipped lies 40 bytes
      // into it.
      at = pos + 30 + u16(pos + 26) + u16(pos + 28) + 40;
      break;
    }
  }
  ASSERT_NE(at, std::string::npos);
  // XOR with 0x55 always changes the byte.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  try {
    // Read from memory, so the name in the message is the one given here, "b01".
    const std::string text = ReadPresentationBytes(AsBytes(bytes), "b01", false);
    ADD_FAILURE() << "no error; text: " << text;
  } catch (const Error& e) {
    EXPECT_TRUE(Contains(e.what(), "Cannot read 'b01': corrupt zip entry '" + name + "'")) << e.what();
  }
}

// ---- Writing output.txt ---------------------------------------------------

TEST(PresentationExtract, WritesOutputOnlyAfterAFullRead) {
  // output.txt holds stale text before every case; success must replace it and any failure must
  // leave no output.txt at all.
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  const std::string work = WorkFolder();
  RunContext context(work);
  const std::string output = work + "/output.txt";
  const struct {
    std::string file;
    bool succeeds;
  } cases[] = {
      {kFixtures + "/decks/b03-paragraphs-softbreaks.pptx", true},
      {kFixtures + "/malformed/slide-not-wellformed.pptx", false},
      {kFixtures + "/malformed/dangling-slide-rid.pptx", false},
      {work + "/no-such-file.pptx", false},
      {work, false},                 // a folder
      {work + "/fifo.pptx", false},  // must not hang waiting for a writer
  };
  // A FIFO with no writer would block a plain open for reading, so its case checks that the read
  // gives an error instead of waiting.
  ASSERT_EQ(::mkfifo((work + "/fifo.pptx").c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(output, "stale text from an earlier run");
    if (c.succeeds) {
      const std::string want = ReadFile(c.file + ".expected.txt");
      EXPECT_EQ(ExtractPresentationText(c.file, context), want);
      // The work file ends with "\r\n"; for ASCII text the Windows-1252 bytes equal the UTF-8
      // ones, so the expected text can be compared unchanged.
      EXPECT_EQ(ReadFile(output), want + "\r\n");  // ASCII: the same in Windows-1252
    } else {
      EXPECT_THROW(ExtractPresentationText(c.file, context), Error);
      // The stale file was removed, not left beside a failed read.
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

// ---- Office conversion ----------------------------------------------------

// A stand-in for soffice that records its arguments and fails.
class FakeOffice {
 public:
  FakeOffice() : path_env_("PATH", dir_.path().c_str()) {
    WriteFile(dir_ / "soffice", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + args_file() +
                                    "\"\npwd > \"" + cwd_file() + "\"\nexit 7\n");
    ::chmod((dir_ / "soffice").c_str(), 0755);
  }
  std::string args_file() const { return dir_ / "args"; }
  std::string cwd_file() const { return dir_ / "cwd"; }
  // The program that stands in for soffice.
  std::string program() const { return dir_ / "soffice"; }

 private:
  // Members are destroyed in reverse order: kept conversions first, then the PATH setting, then
  // the folder.
  TempDir dir_;
  ScopedEnv path_env_;
  // Conversions kept by a test run would keep the stand-in from being run.
  testing::ScopedKeptConversions no_cache_{nullptr};
};

// With PATH pointing at an empty folder, no soffice can be found, and the error must name what to
// install.
TEST(PresentationConversion, WithoutLibreOfficeTheErrorSaysWhatToInstall) {
  TALVORIN_REQUIRE_FIXTURES();
  TempDir empty;
  // Restored when the test ends.
  ScopedEnv path("PATH", empty.path().c_str());
  for (const char* file : {"decks/b15-mixed.ppt", "decks/b16-several-slides.pps"}) {
    try {
      ReadPresentationText(kFixtures + "/" + file);
      ADD_FAILURE() << "no error for " << file;
    } catch (const Error& e) {
      EXPECT_TRUE(Contains(e.what(), "needs LibreOffice (soffice, Debian package "
                                     "libreoffice-impress-nogui)"))
          << e.what();
    }
  }
}

TEST(PresentationConversion, RunsSofficeWithAFreshProfileAndCleansUp) {
  TALVORIN_REQUIRE_FIXTURES();
  // The conversion happens in the work folder its caller hands down, not in
  // one it would look up itself.
  ScopedTemp temp;
  TempDir work;
  RunContext context(work.path());
  FakeOffice office;
  try {
    ReadPresentationText(kFixtures + "/decks/b15-mixed.ppt", context);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(Contains(e.what(), "LibreOffice could not convert it to .pptx (exit code 7"))
        << e.what();
  }
  std::vector<std::string> args;
  std::ifstream in(office.args_file());
  for (std::string line; std::getline(in, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 9u);
  // It runs in its private folder of the work folder and is given names in
  // it; the profile is found through its own working folder.
  std::string folder = ReadFile(office.cwd_file());
  while (!folder.empty() && folder.back() == '\n') folder.pop_back();
  // The conversion folder lies directly in the work folder the caller handed down.
  EXPECT_EQ(fs::path(folder).parent_path().string(), work.path());
  EXPECT_TRUE(fs::path(folder).filename().string().starts_with("convert-")) << folder;
  // No per-user folder under the temporary base is made, showing the conversion did not look up a
  // folder of its own.
  EXPECT_FALSE(fs::exists(temp.base() + "/talvorin-" + std::to_string(::geteuid())));
  // The profile is named through /proc/self/cwd, so it lies in the conversion's working folder;
  // input and output names are relative to that folder too.
  EXPECT_EQ(args, (std::vector<std::string>{"-env:UserInstallation=file:///proc/self/cwd/profile",
                                            "--headless", "--norestore", "--nolockcheck",
                                            "--convert-to", "pptx", "--outdir", "out",
                                            "input.ppt"}));
  // The whole conversion folder is gone, even though the conversion failed.
  EXPECT_FALSE(fs::exists(folder)) << "temporary folder left behind";
}

TEST(PresentationConversion, AConversionPastItsTimeLimitIsStoppedAndCleanedUp) {
  ScopedTemp temp;
  TempDir bin;
  const std::string pid_file = bin / "office.pid";
  WriteFile(bin / "soffice", "#!/bin/sh\necho $$ > '" + pid_file + "'\nexec sleep 60\n");
  ::chmod((bin / "soffice").c_str(), 0755);
  std::string input_folder;
  RunContext context;
  try {
    // The callback is handed the path of the input to write; the last argument is the time limit.
    OfficeConversion conversion(
        bin / "soffice", context.Folder(),
        [&](const std::string& path) {
          // The folder is made canonical while it exists, so the check below compares the real
          // path.
          input_folder = fs::canonical(fs::path(path).parent_path()).string();
          WriteFile(path, "not really a presentation");
        },
        "ppt", std::chrono::seconds(1));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The message gives the limit in seconds.
    EXPECT_TRUE(Contains(e.what(), "did not finish converting it within 1 seconds")) << e.what();
  }
  ASSERT_FALSE(ReadFile(pid_file).empty());
  const pid_t office = std::stoi(ReadFile(pid_file));
  // The stopped program may take a moment to disappear, so the check waits until kill with signal
  // 0 fails.
  EXPECT_TRUE(testing::WaitFor([&] { return ::kill(office, 0) != 0; }))
      << "the office program still runs";
  EXPECT_FALSE(input_folder.empty());
  EXPECT_FALSE(fs::exists(input_folder)) << "temporary folder left behind";
}

TEST(PresentationConversion, EncryptedFilesAreNamedSoAndNotConverted) {
  TALVORIN_REQUIRE_FIXTURES();
  FakeOffice office;  // must not be run
  for (const char* file : {
           "real/Open-XML-SDK/test__DocumentFormat.OpenXml.Tests.Assets__assets__TestFiles__"
           "encrypted_pptx.pptx",
           "real/poi/test-data__slideshow__Password_Protected-hello.ppt",
           "real/poi/test-data__slideshow__Password_Protected-56-hello.ppt",
           "real/poi/test-data__slideshow__ppt_with_png_encrypted.ppt",
           "real/tika/tika-parsers__tika-parsers-standard__tika-parsers-standard-modules__tika-"
           "parser-microsoft-module__src__test__resources__test-documents__testPPT_protected_"
           "passtika.ppt",
       }) {
    try {
      ReadPresentationText(kFixtures + "/" + file);
      ADD_FAILURE() << "no error for " << file;
    } catch (const Error& e) {
      EXPECT_TRUE(Contains(e.what(), "encrypted (password-protected) presentation")) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(office.args_file()));
}

TEST(PresentationConversion, LibreOfficesOwnReasonIsPassedOn) {
  ScopedTemp temp;
  testing::ScopedKeptConversions no_cache(nullptr);
  TempDir bin;
  WriteFile(bin / "soffice",
            "#!/bin/sh\necho 'convert input.ppt'\necho 'Error: source file could not be loaded' >&2\n");
  ::chmod((bin / "soffice").c_str(), 0755);
  try {
    RunContext context;
    OfficeConversion conversion(
        bin / "soffice", context.Folder(), [&](const std::string& path) { WriteFile(path, "x"); },
        "ppt");
    ADD_FAILURE() << "no error";
  } catch (const ConversionRefused& e) {
    // The "Error: " prefix of LibreOffice's line is dropped and the rest follows the fixed
    // wording.
    EXPECT_EQ(std::string(e.what()),
              "LibreOffice could not convert it to .pptx: source file could not be loaded");
  }
}

// A TCP listener on the loopback that counts the connections made to it and
// answers each with "404 Not Found".
class ConnectionCounter {
 public:
  // A zeroed address leaves port 0, so the kernel picks a free port, read back by getsockname.
  ConnectionCounter() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback: " << std::strerror(errno);
      // On failure port_ stays 0 and no thread starts; the destructor handles that case.
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // The 50 ms poll limit lets the thread see stop_ within that time even when no one connects.
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // A connection counts as soon as it is accepted, before anything is read from it.
        ++count_;
        char request[4096];
        (void)::recv(client, request, sizeof request, MSG_DONTWAIT);
        constexpr std::string_view kAnswer = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        (void)::send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  // The thread is joined before the socket is closed, so it never polls a closed descriptor.
  ~ConnectionCounter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // Read from the test's thread while the listener thread increments it, hence the atomic counter.
  int count() const { return count_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// A flat OpenDocument presentation saying "Hello" beside an image that is
// linked, not embedded.
std::string PresentationLinkingTo(const std::string& url) {
  // The image is linked by `url` with xlink:actuate="onLoad", so a loader that fetches links would
  // connect while opening the file.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation><draw:page draw:name="p1">
  <draw:frame svg:width="5cm" svg:height="5cm" svg:x="1cm" svg:y="1cm"><draw:image xlink:href=")" +
         url + R"(" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>
  <draw:frame svg:width="10cm" svg:height="2cm" svg:x="1cm" svg:y="8cm"><draw:text-box><text:p>Hello</text:p></draw:text-box></draw:frame>
 </draw:page></office:presentation></office:body></office:document>
)";
}

// Reads a flat OpenDocument presentation whose image link points at the counting listener and
// expects no connection at all.
TEST(PresentationConversion, OpeningAPresentationDoesNotTouchTheNetwork) {
  if (!HaveOffice()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  ScopedTemp temp;
  testing::ScopedKeptConversions no_cache(nullptr);
  ConnectionCounter server;
  TempDir dir;
  WriteFile(dir / "linked.fodp",
            PresentationLinkingTo("http://127.0.0.1:" + std::to_string(server.port()) + "/x.png"));
  // With a network namespace of its own, and where none may be made (an
  // unshare that always fails comes first on PATH): the profile's rule alone.
  TempDir no_unshare;
  WriteFile(no_unshare / "unshare", "#!/bin/sh\nexit 1\n");
  ::chmod((no_unshare / "unshare").c_str(), 0755);
  // getenv may return null, which cannot initialise a std::string.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // First the normal PATH, then one where a failing unshare comes first, so only the profile's
  // settings keep the office program off the network.
  for (const std::string& search : {path, no_unshare.path() + ":" + path}) {
    ScopedEnv path_env("PATH", search.c_str());
    EXPECT_TRUE(Contains(ReadPresentationText(dir / "linked.fodp"), "Hello"));
    // Not a single connection may reach the listener in either setting.
    EXPECT_EQ(server.count(), 0) << "PATH=" << search;
  }
}

// Where no network namespace can be made (an unshare that fails first on
// PATH), the office program's profile sends every proxied request to a
// closed port of this machine, and the user is told once for the pass; with
// one (an unshare that runs its command), neither.
TEST(PresentationConversion, WithoutANetworkNamespaceTheProfileProxiesToAClosedPort) {
  TALVORIN_REQUIRE_FIXTURES();
  ScopedTemp temp;
  testing::ScopedKeptConversions no_cache(nullptr);
  TempDir bin;
  // A soffice that keeps its profile's settings and "converts" each input
  // to the same small deck.
  WriteFile(bin / "soffice",
            "#!/bin/sh\nn=$(ls '" + (bin / "kept") + "' | wc -l)\ncp profile/user/"
            "registrymodifications.xcu '" + (bin / "kept") + "/'$n.xcu\nout=\n"
            "while [ $# -gt 0 ]; do case \"$1\" in\n"
            "  --outdir|--convert-to) [ \"$1\" = --outdir ] && out=$2; shift 2 ;;\n"
            "  -*) shift ;;\n"
            "  *) f=$(basename \"$1\"); cp '" + kFixtures + "/decks/b01-two-textboxes.pptx' "
            "\"$out/${f%.*}.pptx\"; shift ;;\n"
            "esac; done\n");
  fs::create_directory(bin / "kept");
  const std::string expected = ReadPresentationText(kFixtures + "/decks/b01-two-textboxes.pptx");
  // Every proxy goes to port 1 of the loopback, and no host is exempt from it.
  const std::string proxy[][2] = {
      {"ooInetProxyType", "1"},
      {"ooInetHTTPProxyName", "127.0.0.1"},  {"ooInetHTTPProxyPort", "1"},
      {"ooInetHTTPSProxyName", "127.0.0.1"}, {"ooInetHTTPSProxyPort", "1"},
      {"ooInetFTPProxyName", "127.0.0.1"},   {"ooInetFTPProxyPort", "1"},
      {"ooInetNoProxy", ""},
  };
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  struct Case {
    const char* unshare;  // the stand-in's script
    bool isolated;
  };
  // "exit 1" makes every network namespace fail; the second script drops its first three arguments
  // and runs the rest as the command.
  for (const Case& c : {Case{"exit 1", false}, Case{"shift 3; exec \"$@\"", true}}) {
    SCOPED_TRACE(c.unshare);
    WriteFile(bin / "unshare", std::string("#!/bin/sh\n") + c.unshare + "\n");
    for (const char* program : {"soffice", "unshare"}) ::chmod((bin / program).c_str(), 0755);
    // The kept profiles are cleared for each case, so the count below covers this case only.
    fs::remove_all(bin / "kept");
    fs::create_directory(bin / "kept");
    ScopedEnv path_env("PATH", (bin.path() + ":" + path).c_str());
    std::vector<std::string> notices;
    ooxml::ReadOptions options;
    options.notice = [&](const std::string& n) { notices.push_back(n); };
    RunContext context;
    // Two files converted one at a time: two starts in one pass.
    LegacyConversions pass(context);
    for (const char* file : {"decks/b15-mixed.ppt", "decks/b16-several-slides.pps"}) {
      EXPECT_EQ(ReadPresentationContent(kFixtures + "/" + file, options, &pass).text, expected);
    }
    std::vector<std::string> profiles;
    for (const auto& entry : fs::directory_iterator(bin / "kept")) {
      profiles.push_back(ReadFile(entry.path().string()));
    }
    // One profile per start of the office program.
    ASSERT_EQ(profiles.size(), 2u);
    for (const std::string& profile : profiles) {
      // The settings every profile has stay.
      EXPECT_TRUE(Contains(profile, "<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\">"
                                    "<value>true</value>"));
      EXPECT_TRUE(profile.ends_with("</oor:items>\n"));
      for (const auto& [name, value] : proxy) {
        const std::string item = "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"" +
                                 name + "\" oor:op=\"fuse\"><value>" + value + "</value>";
        // The proxy settings appear exactly when no namespace could be made.
        EXPECT_EQ(Contains(profile, item), !c.isolated) << item;
      }
    }
    if (c.isolated) {
      EXPECT_TRUE(notices.empty()) << notices.front();
    } else {
      // Without isolation the user is told once per pass, not once per start.
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_TRUE(Contains(notices[0], "without network isolation")) << notices[0];
    }
  }
}

// The real LibreOffice converts a legacy file with that profile.
TEST(PresentationConversion, ALegacyFileConvertsWithTheClosedProxyProfile) {
  // With the real LibreOffice and a failing unshare, the profile with the closed proxy must still
  // convert a legacy file correctly.
  TALVORIN_REQUIRE_FIXTURES();
  if (!HaveOffice()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  ScopedTemp temp;
  testing::ScopedKeptConversions no_cache(nullptr);
  TempDir no_unshare;
  WriteFile(no_unshare / "unshare", "#!/bin/sh\nexit 1\n");
  ::chmod((no_unshare / "unshare").c_str(), 0755);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ScopedEnv path_env("PATH", (no_unshare.path() + ":" + path).c_str());
  const std::string file = kFixtures + "/decks/b15-mixed.ppt";
  int notices = 0;
  ooxml::ReadOptions options;
  options.notice = [&](const std::string&) { ++notices; };
  EXPECT_EQ(ReadPresentationContent(file, options).text, ReadFile(file + ".expected.txt"));
  // One notice for the missing network isolation.
  EXPECT_EQ(notices, 1);
}

// A soffice on PATH that counts its starts and then runs `real` (the
// installed one, or a script of the test's).
class CountingOffice {
 public:
  // old_path_ is declared before path_env_, so it reads PATH before the wrapper's folder replaces
  // it.
  explicit CountingOffice(const std::string& real)
      : old_path_(std::getenv("PATH") ? std::getenv("PATH") : ""),
        path_env_("PATH", dir_.path().c_str()) {
    // Each start appends a line to "starts", then runs `real` with the original PATH so the real
    // program finds its own tools.
    WriteFile(dir_ / "soffice", "#!/bin/sh\necho start >> '" + (dir_ / "starts") + "'\nPATH='" +
                                    old_path_ + "' exec '" + real + "' \"$@\"\n");
    ::chmod((dir_ / "soffice").c_str(), 0755);
  }
  // The number of starts is the number of lines in the log.
  int starts() const {
    const std::string log = ReadFile(dir_ / "starts");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }

 private:
  TempDir dir_;
  std::string old_path_;
  ScopedEnv path_env_;
};

// Two legacy files and one .pptx: preparing them converts both legacy files in a single start.
TEST(PresentationConversion, LegacyFilesOfOneRunShareOneOfficeStart) {
  TALVORIN_REQUIRE_FIXTURES();
  if (!HaveOffice()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  ScopedTemp temp;
  testing::ScopedKeptConversions no_cache(nullptr);
  const std::vector<std::string> files = {kFixtures + "/decks/b15-mixed.ppt",
                                          kFixtures + "/decks/b16-several-slides.pps",
                                          kFixtures + "/decks/b01-two-textboxes.pptx"};
  CountingOffice office(FindOnPath("soffice"));
  RunContext context;
  // The batch holds the two legacy files; the .pptx needs no conversion.
  const std::unique_ptr<OfficeBatch> batch = PrepareLegacyConversions(files, context, nullptr);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->size(), 2u);
  EXPECT_EQ(office.starts(), 1);
  // Read one after another, the files are converted together when the
  // first legacy one is reached.
  std::size_t next = 0;
  // The callback returns the files not yet read, and captures `next` by reference so it sees the
  // loop's position.
  LegacyConversions conversions(context, {}, [&] {
    return std::vector<std::string>(files.begin() + static_cast<std::ptrdiff_t>(next), files.end());
  });
  for (; next < files.size(); ++next) {
    // Reaching files[0], the first legacy file, converts it together with the other legacy file
    // still ahead, so reading all three adds one start.
    EXPECT_EQ(ReadPresentationText(files[next], &conversions),
              ReadFile(files[next] + ".expected.txt"))
        << files[next];
  }
  // One start from the prepared batch and one from the reading loop.
  EXPECT_EQ(office.starts(), 2);
}

// Decks that exist both in a legacy form and as .pptx (or .ppsx), each the
// same deck: LibreOffice's conversion of the legacy one gives the same slide
// titles, chapter for chapter.
TEST(PresentationConversion, LegacyDecksGiveTheTitlesOfTheSameDeckAsPptx) {
  // Each legacy deck and its modern twin must give the same slide titles; all legacy decks convert
  // in one start.
  TALVORIN_REQUIRE_FIXTURES();
  if (!HaveOffice()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  ScopedTemp temp;
  TempDir dir;
  // The deck LibreOffice once left titled "Topic 1, Slide 2, Slide 3, Slide 4".
  testing::Deck topics;
  for (int n = 1; n <= 4; ++n) {
    topics.slides.push_back({"Topic " + std::to_string(n), {"Body of topic " + std::to_string(n)}, ""});
  }
  // The modern twin of the last pair is written here with four titled slides.
  testing::WriteDeck(dir / "topics.pptx", topics);
  const std::string poi = kFixtures + "/real/poi/test-data__slideshow__";
  const std::string tika = kFixtures +
                           "/real/tika/tika-parsers__tika-parsers-standard__tika-parsers-standard-"
                           "modules__tika-parser-microsoft-module__src__test__resources__test-"
                           "documents__";
  const struct {
    std::string legacy, modern;
  } pairs[] = {
      {kFixtures + "/decks/b15-mixed.ppt", kFixtures + "/decks/b15-mixed.pptx"},
      {kFixtures + "/decks/b16-several-slides.pps", kFixtures + "/decks/b16-several-slides.ppsx"},
      {poi + "SampleShow.ppt", poi + "SampleShow.pptx"},
      {poi + "WithMaster.ppt", poi + "WithMaster.pptx"},
      {poi + "table_test.ppt", poi + "table_test.pptx"},
      {tika + "testPPT_autodate.ppt", tika + "testPPT_autodate.pptx"},
      // (testPPT_protected_passtika is encrypted in both forms: no titles.)
      {(fs::path(__FILE__).parent_path() / "decks/titled-slides-saved-by-libreoffice.ppt").string(),
       dir / "topics.pptx"},
  };
  // One start of LibreOffice for all of them.
  RunContext context;
  std::size_t next = 0;
  // The callback gives the legacy files of the pairs not yet read, so the first read converts them
  // all together.
  LegacyConversions conversions(context, {}, [&] {
    std::vector<std::string> rest;
    for (std::size_t i = next; i < std::size(pairs); ++i) rest.push_back(pairs[i].legacy);
    return rest;
  });
  for (; next < std::size(pairs); ++next) {
    const auto& pair = pairs[next];
    SCOPED_TRACE(fs::path(pair.legacy).filename().string());
    // The modern twin is read without conversion; its titles are the reference.
    const std::vector<std::string> want = ReadPresentationContent(pair.modern, {}).titles;
    EXPECT_EQ(ReadPresentationContent(pair.legacy, {}, &conversions).titles, want);
  }
  // The written twin is checked on its own, so the last comparison rests on known titles.
  EXPECT_EQ(ReadPresentationContent(dir / "topics.pptx", {}).titles,
            (std::vector<std::string>{"Topic 1", "Topic 2", "Topic 3", "Topic 4"}));
}

// Results are kept in `cache`; the same file read twice must start LibreOffice only once.
TEST(PresentationConversion, KeptConversionsAndRefusalsAreNotMadeAgain) {
  TALVORIN_REQUIRE_FIXTURES();
  if (!HaveOffice()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  ScopedTemp temp;
  TempDir cache;
  testing::ScopedKeptConversions kept(cache.path().c_str());
  const std::string file = kFixtures + "/decks/b15-mixed.ppt";
  {
    CountingOffice office(FindOnPath("soffice"));
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ReadPresentationText(file), ReadFile(file + ".expected.txt"));
    }
    // The second read of the same file comes from the kept conversion.
    EXPECT_EQ(office.starts(), 1);
  }
  // A refusal is kept with its reason; a time-out would not be.
  TempDir bin;
  // A program that exits 0 without writing output, which reads as a refusal.
  WriteFile(bin / "refuse", "#!/bin/sh\nexit 0\n");
  ::chmod((bin / "refuse").c_str(), 0755);
  TempDir copies;
  WriteFile(copies / "refused.ppt", ReadFile(kFixtures + "/decks/b15-mixed.ppt"));
  CountingOffice refusing(bin / "refuse");
  // Both reads must fail with the same reason, the second taken from what was kept.
  std::string reasons[2];
  for (std::string& reason : reasons) {
    try {
      ReadPresentationText(copies / "refused.ppt");
    } catch (const Error& e) {
      reason = e.what();
    }
  }
  EXPECT_TRUE(Contains(reasons[0], "LibreOffice could not convert it to .pptx")) << reasons[0];
  EXPECT_EQ(reasons[1], reasons[0]);
  // The refusal was kept, so the second read did not start the program.
  EXPECT_EQ(refusing.starts(), 1);
  // A file changed since is converted again; a folder open to other users
  // is not taken, so everything is.
  WriteFile(copies / "refused.ppt", ReadFile(kFixtures + "/decks/b15-mixed.ppt"));
  EXPECT_THROW(ReadPresentationText(copies / "refused.ppt"), Error);
  EXPECT_EQ(refusing.starts(), 2);
  ::chmod(cache.path().c_str(), 0777);
  testing::ScopedKeptConversions open_to_others(cache.path().c_str());
  // With the folder open to others, no kept conversions are available at all, so each read
  // converts again.
  EXPECT_FALSE(KeptConversions().has_value());
  EXPECT_THROW(ReadPresentationText(copies / "refused.ppt"), Error);
  EXPECT_EQ(refusing.starts(), 3);
}

// ---- Child processes ------------------------------------------------------

// Waits until process `pid` is gone; a kill takes effect when the process
// next runs, not when kill() returns. Gives up after a minute.
bool WaitGone(pid_t pid) {
  // 12000 tries 5 ms apart give up after one minute.
  for (int i = 0; i < 12000; ++i) {
    if (Gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits (without any time limit of its own) for `path` to hold a pid.
pid_t PidFrom(const std::string& path) {
  // Loops until the file parses as a positive pid, so a file not yet written or written halfway is
  // tried again.
  for (;;) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ChildExit is {exited, code, signal}; a signal death reports exited false and code -1.
TEST(ChildProcess, ReportsExitAndRunsWithNullStdioInTheGivenFolder) {
  TempDir dir;
  const struct {
    std::vector<std::string> argv;
    ChildExit want;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 3"}, {true, 3, 0}},
      {{"sh", "-c", "cat && test \"$(pwd -P)\" = \"" + fs::canonical(dir.path()).string() + "\""},
       {true, 0, 0}},
      {{"/bin/sh", "-c", "kill -TERM $$"}, {false, -1, SIGTERM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    ChildProcess child(c.argv, dir.path());
    const auto exit = child.WaitFor(std::chrono::minutes(5));
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exited, c.want.exited);
    EXPECT_EQ(exit->code, c.want.code);
    EXPECT_EQ(exit->signal, c.want.signal);
  }
}

// The group is killed in three ways: by Kill, by the destructor, and when the child exits on its
// own while its grandchild runs.
TEST(ChildProcess, KillsTheWholeGroupOnKillDestructionAndExit) {
  TempDir dir;
  const std::string pid_file = dir / "pid";
  // The child leaves a grandchild in its process group.
  const std::vector<std::string> argv = {"/bin/sh", "-c", "sleep 600 & echo $! > " + pid_file + "; wait"};
  {
    ChildProcess child(argv);
    // A one-millisecond wait on a running child gives no exit.
    EXPECT_FALSE(child.WaitFor(std::chrono::milliseconds(1)).has_value());
    const pid_t grandchild = PidFrom(pid_file);
    // Kill reports the child's death by SIGKILL.
    EXPECT_EQ(child.Kill().signal, SIGKILL);
    EXPECT_TRUE(WaitGone(grandchild));
  }
  fs::remove(pid_file);
  pid_t grandchild = 0;
  pid_t child_pid = 0;
  {
    ChildProcess child(argv);
    child_pid = child.pid();
    grandchild = PidFrom(pid_file);
  }
  // Gone right after the destructor returns, because the destructor also reaps the child.
  EXPECT_TRUE(Gone(child_pid));  // reaped by the destructor
  EXPECT_TRUE(WaitGone(grandchild));
  fs::remove(pid_file);
  // This child exits at once and leaves its sleeping grandchild behind.
  ChildProcess quick({"/bin/sh", "-c", "sleep 600 & echo $! > " + pid_file});
  ASSERT_TRUE(quick.WaitFor(std::chrono::minutes(5)).has_value());
  // The grandchild is killed even though the child itself finished normally.
  EXPECT_TRUE(WaitGone(PidFrom(pid_file)));
}

TEST(ChildProcess, MissingProgramIsAnError) {
  // A missing absolute program, a name not on PATH and an empty argument list all throw Error
  // instead of starting anything.
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), Error);
  EXPECT_THROW(ChildProcess({"talvorin-no-such-program-on-path"}), Error);
  EXPECT_THROW(ChildProcess(std::vector<std::string>{}), Error);
}

}  // namespace
}  // namespace talvorin

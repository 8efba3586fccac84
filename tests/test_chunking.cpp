// Cleaning of text and cutting of the work file into chunk files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "speech/chunking.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

using testing::FakeUi;
using testing::ReadFile;
using testing::ShownMessage;
using testing::TempDir;
using testing::WriteFile;

// Concatenates `times` copies of `unit`; a count of zero or less gives the empty string.
// Repeat("w\r\n", 1298) is a work file of 1,298 lines and 3,894 bytes.
std::string Repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Contents of chunk files 1..count of `input`.
std::vector<std::string> ReadChunks(const std::string& input, int count) {
  std::vector<std::string> out;
  // Chunk numbers start at 1, so element i of the result holds chunk i + 1; a count of zero reads
  // no file and gives an empty vector.
  for (int n = 1; n <= count; ++n) out.push_back(ReadFile(ChunkFilePath(input, n)));
  return out;
}

// The work text `input` cut as a run cuts it, in a folder of its own: how
// many chunks, the chunks read back, the cutter's report and what the user
// was told.
struct CutText {
  // Every result the checks need is copied into the members before the constructor returns, while
  // `dir` is still in scope. The cutter fills `report` through its reference argument, and
  // FolderRef{} is passed default-built.
  CutText(const std::string& input, int rate, TextEncoding encoding,
          std::string_view language = {}) {
    TempDir dir;
    WriteFile(dir / "output.txt", input);
    FakeUi ui;
    count = CutWorkTextFile(ui, FolderRef{}, dir / "output.txt", rate, encoding, report, language);
    chunks = ReadChunks(dir / "output.txt", count);
    messages = ui.messages;
  }
  std::int32_t count = 0;
  std::vector<std::string> chunks;
  CutReport report;
  std::vector<ShownMessage> messages;
};

// One row of expected limits for a slider rate: lines per chunk, size units and characters.
struct LimitCase {
  int rate;
  int lines;
  int units;
  int characters;
};

TEST(chunking, ChunkLimitsFollowTheRate) {
  // Every rate from 0 upwards gives the full limits. Below 0 the rows fall by equal steps of 125
  // lines and 45 units a rate, so -3 gives 1300 - 375 = 925 lines and 500 - 135 = 365 units. In
  // every row the characters are the units times 1,024, as 365 * 1024 = 373,760.
  const LimitCase cases[] = {
      {10, 1300, 500, 512000},  {3, 1300, 500, 512000},    {0, 1300, 500, 512000},
      {-1, 1175, 455, 465920},  {-3, 925, 365, 373760},    {-10, 50, 50, 51200},
      {-11, 50, 50, 51200},     {11, 1300, 500, 512000},  // outside the slider: clamped
  };
  for (const auto& c : cases) {
    // Puts the rate into any failure message, since one test covers all the rows.
    SCOPED_TRACE(c.rate);
    const ChunkSizeLimits limits = ChunkLimits(c.rate);
    EXPECT_EQ(limits.lines, c.lines);
    EXPECT_EQ(limits.size_units, c.units);
    EXPECT_EQ(limits.characters, c.characters);
  }
}

// The number is padded with zeros to three digits and goes before the last extension only, so
// "output.tar.txt" becomes "output.tar002.txt"; from 1,000 on, all the digits are written.
TEST(chunking, ChunkFilePathPadsToThreeDigitsNeverCuts) {
  EXPECT_EQ(ChunkFilePath("/w/output.txt", 1), "/w/output001.txt");
  EXPECT_EQ(ChunkFilePath("/w/output.txt", 42), "/w/output042.txt");
  EXPECT_EQ(ChunkFilePath("/w/output.txt", 999), "/w/output999.txt");
  EXPECT_EQ(ChunkFilePath("/w/output.txt", 1000), "/w/output1000.txt");
  EXPECT_EQ(ChunkFilePath("/w/output.tar.txt", 2), "/w/output.tar002.txt");
}

// Walks all 256 byte values of the code page. The kept bytes are ASCII digits and letters, the
// space and ! , . ; ?; each other byte turns into one space, so sanitizing never changes the
// length in bytes.
TEST(chunking, SanitizeEveryCodeOfTheCodePage) {
  const std::string kept =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ !,.;?";
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const std::string byte(1, static_cast<char>(code));
    const bool keep = kept.find(static_cast<char>(code)) != std::string::npos;
    EXPECT_EQ(IsKeptCode(static_cast<unsigned char>(code)), keep);
    EXPECT_EQ(SanitizeCp1252(byte), keep ? byte : " ");
    // The text form agrees with the byte form on every character of the page.
    EXPECT_EQ(SanitizeText(Cp1252ToUtf8(byte)), Cp1252ToUtf8(SanitizeCp1252(byte)));
  }
}

// SanitizeText works on UTF-8 and touches only characters that have a byte in Windows-1252, each
// of which is treated as its byte would be, with the right quote's exception in the first two
// rows. Characters without a byte, and bytes that form no character, pass through unchanged.
TEST(chunking, SanitizeTextKeepsCharactersOutsideTheCodePage) {
  const std::pair<std::string, std::string> cases[] = {
      {"Don\u2019t", "Don't"},            // right quote is in the code page: an apostrophe here
      {"\u2019Don\u2019 t", " Don  t"},        // but a quote elsewhere
      {"5 \u20ac", "5  "},                // euro sign too
      {"a\u2192b", "a\u2192b"},          // arrow is not: left alone
      {"x\u0080y", "x\u0080y"},          // U+0080 has no byte in the code page
      {"x\u0081y", "x y"},               // U+0081 stands for byte 0x81
      {"caf\u00e9 \u00c9T\u00c9", "caf   T "},
      {"bad\xff byte", "bad\xff byte"},  // a malformed byte is no character
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitizeText(in), out) << in;
}

TEST(chunking, SanitizeLowerCaseCoversTheCodePageLetters) {
  // ASCII capitals and the capital letters of the code page's upper half are lowered, while
  // digits, spaces and marks stay; one byte of the second string is left unchanged in its place.
  EXPECT_EQ(LowerCaseCp1252("ABC xyz 09 !"), "abc xyz 09 !");
  EXPECT_EQ(LowerCaseCp1252("\xC0\xC9\xD6\xD7\xDE\x8A\x8C\x8E\x9F"),
            "\xE0\xE9\xF6\xD7\xFE\x9A\x9C\x9E\xFF");
}

// One cut of a Windows-1252 work file at one rate, with the chunk files it must leave.
struct CutCase {
  const char* name;
  std::string input;  // bytes of the work file (Windows-1252)
  int rate;
  std::vector<std::string> chunks;  // exact bytes of every chunk file
};

TEST(chunking, CutTextFileCasesTable) {
  // With 65,533 'a' bytes before it, the entity's "&#x" takes bytes 65,533 to 65,535, counting
  // from zero. The two later "across the first read" rows put 65,535 'a' bytes before a CR, so the
  // same boundary falls between the CR and what follows it.
  const std::string big(65533, 'a');  // with "&#x" the first read ends inside the entity
  // CR LF and LF end a line with nothing in their place, a lone CR becomes a space, capitals are
  // lowered, other dropped characters are blanked and a lower-case "&#xa0;" vanishes. Rate 0
  // allows 1,300 lines, so 1,299 lines fill one chunk and leave an empty second; the 1,300-line
  // row passes rate 5, which the limits table treats like 0. Rate -10 allows 50, so 100 lines give
  // 49 + 49 + 2. At 51,200 characters, 26 lines of 2,000 make 52,000 and cut, while 25 make only
  // 50,000.
  const CutCase cases[] = {
      {"crlf lines join without space", "Hello\r\nWorld\r\n", 0, {"helloworld"}},
      {"lf lines, no last terminator", "Hello\nWorld", 0, {"helloworld"}},
      {"lone cr becomes a space", "Hello\rWorld\r\n", 0, {"hello world"}},
      {"cr at the very end stays", "end\r", 0, {"end "}},
      {"cr cr lf keeps one cr", "a\r\r\nb", 0, {"a b"}},
      {"only cr lf: one empty chunk", "\r\n", 0, {""}},
      {"empty file: one empty chunk", "", 0, {""}},
      {"blank lines count as lines", "\n\n\n", -10, {""}},
      {"punctuation and capitals", "Don't stop \x97 it's 5:30 p.m.\r\n", 0,
       {"don't stop   it's 5 30 p.m."}},
      {"accented letter", "caf\xE9!\r\n", 0, {"caf !"}},
      {"tab, quote, hyphen, colon", "\"a-b\":\tc\r\n", 0, {" a b   c"}},
      {"entity removed", "a&#xa0;b&#xa0;&#xa0;c\r\n", 0, {"abc"}},
      {"entity in capitals stays", "a&#XA0;b\r\n", 0, {"a  xa0;b"}},
      {"entity across the first read", big + "&#xa0;" + "bbb\r\nc", 0,
       {big + "bbb" + "c"}},
      {"cr lf across the first read", std::string(65535, 'a') + "\r\nz", 0,
       {std::string(65535, 'a') + "z"}},
      {"lone cr across the first read", std::string(65535, 'a') + "\rq", 0,
       {std::string(65535, 'a') + " q"}},
      // Line limit: a chunk holds at most L - 1 lines; the cut comes right
      // after the line, so a cut by the last line leaves an empty chunk.
      {"1298 lines at rate 0", Repeat("w\r\n", 1298), 0, {std::string(1298, 'w')}},
      {"1299 lines at rate 0", Repeat("w\r\n", 1299), 0, {std::string(1299, 'w'), ""}},
      {"1300 lines at rate 0", Repeat("w\r\n", 1300), 5, {std::string(1299, 'w'), "w"}},
      {"48 lines at rate -10", Repeat("w\n", 48), -10, {std::string(48, 'w')}},
      {"100 lines at rate -10", Repeat("w\n", 100), -10,
       {std::string(49, 'w'), std::string(49, 'w'), "ww"}},
      {"925 lines at rate -3", Repeat("w\n", 925), -3, {std::string(924, 'w'), "w"}},
      // Character limit 51,200 at rate -10: reaching it cuts.
      {"two lines reach the limit", Repeat(std::string(25600, 'x') + "\n", 2), -10,
       {std::string(51200, 'x'), ""}},
      {"one short of the limit", std::string(25600, 'x') + "\n" + std::string(25599, 'x'), -10,
       {std::string(51199, 'x')}},
      {"removed entities do not count",
       Repeat(std::string(25599, 'x') + "&#xa0;\n", 2) + "y", -10,
       {std::string(51198, 'x') + "y"}},
      {"a long line overshoots into chunk 1", std::string(60000, 'x') + "\r\nnext", -10,
       {std::string(60000, 'x'), "next"}},
      {"a single line past the limit", std::string(60000, 'x') + "\r\n", -10,
       {std::string(60000, 'x'), ""}},
      {"lines of 2000 cut after 26", Repeat(std::string(2000, 'x') + "\n", 27), -10,
       {std::string(52000, 'x'), std::string(2000, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so the chunk files of one row can't be read back as another's.
    TempDir dir;
    const std::string input = dir / "output.txt";
    WriteFile(input, c.input);
    FakeUi ui;
    const std::int32_t count = CutTextFileFSO(ui, input, c.rate);
    ASSERT_EQ(count, static_cast<std::int32_t>(c.chunks.size()));
    EXPECT_EQ(ReadChunks(input, count), c.chunks);
    // The number one past the last expected chunk must not exist, so no stray chunk was written.
    EXPECT_FALSE(FileExists(ChunkFilePath(input, count + 1)));
    EXPECT_FALSE(FileExists(input)) << "the input is deleted";
    // A normal cut shows the user nothing.
    EXPECT_TRUE(ui.messages.empty());
  }
}

// The UTF-8 path of voices whose language is not English: letters, marks
// and digits of every script stay, lower-cased by Unicode's rules.
TEST(chunking, CutTextFileUtf8LanguagesTable) {
  // Every chunk of this path begins with kUtf8ChunkMark, so even the empty file leaves one chunk
  // that holds the mark alone, and the two-chunk row has it at the start of each chunk.
  const std::string mark(kUtf8ChunkMark);
  // 40,000 Cyrillic letters after one ASCII byte: the reads of the long
  // line end inside two-byte sequences.
  std::string cyrillic_line = "x";
  std::string cyrillic_lower = "x";
  for (int i = 0; i < 40000; ++i) {
    cyrillic_line += "\xD0\x96";   // Ж
    cyrillic_lower += "\xD0\xB6";  // ж
  }
  // The rows show capitals lowered by Unicode rules in several scripts, letters, marks and digits
  // kept, and punctuation other than the kept ASCII marks turned into spaces.
  const CutCase cases[] = {
      {"russian", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\x9C\xD0\xB8\xD1\x80! "
                  "\xC2\xAB\xD0\xAD\xD1\x82\xD0\xBE\xC2\xBB \xE2\x80\x94 \xD1\x82\xD0\xB5\xD1\x81\xD1\x82.\r\n",
       0, {mark + "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!  "
                  "\xD1\x8D\xD1\x82\xD0\xBE    \xD1\x82\xD0\xB5\xD1\x81\xD1\x82."}},
      {"german keeps umlauts", "Gr\xC3\x96\xC3\x9F" "e & \xC3\x9C" "bung: \xC3\xA4\xC3\xB6\xC3\xBC!\n", 0,
       {mark + "gr\xC3\xB6\xC3\x9F" "e   \xC3\xBC" "bung  \xC3\xA4\xC3\xB6\xC3\xBC!"}},
      {"greek", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91 1\n", 0,
       {mark + "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1 1"}},
      {"japanese full stop blanked", "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82\n", 0,
       {mark + "\xE6\x97\xA5\xE6\x9C\xAC "}},
      {"hindi keeps its vowel signs and virama",
       "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87\n", 0,
       {mark + "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87"}},
      {"arabic-indic digits stay", "\xD9\xA3\xD9\xA4 %\n", 0, {mark + "\xD9\xA3\xD9\xA4  "}},
      {"entity removed, no-break space blanked", "a&#xa0;b\xC2\xA0" "c\n", 0, {mark + "ab c"}},
      {"empty file", "", 0, {mark}},
      {"a malformed byte becomes a space", "a\xFF" "b\n", 0, {mark + "a b"}},
      {"long line read in pieces", cyrillic_line + "\n", 0, {mark + cyrillic_lower}},
      // 25,600 two-byte letters are 25,600 characters: two lines reach the
      // limit of 51,200 at rate -10, where bytes would have cut after one.
      {"the limit counts characters", Repeat(Repeat("\xD0\xB6", 25600) + "\n", 2) + "z", -10,
       {mark + Repeat("\xD0\xB6", 51200), mark + "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir / "output.txt";
    WriteFile(input, c.input);
    FakeUi ui;
    // The UTF-8 path is chosen by the encoding argument alone; no language is passed.
    const std::int32_t count = CutTextFileFSO(ui, input, c.rate, TextEncoding::kUtf8);
    ASSERT_EQ(count, static_cast<std::int32_t>(c.chunks.size()));
    EXPECT_EQ(ReadChunks(input, count), c.chunks);
    EXPECT_TRUE(ui.messages.empty());
  }
}

// Each run of the marks . , ; ! ? with no other character between them comes out as one mark. As
// the rows show, three dots stay, four become three, two become one, a run holding a sentence end
// keeps that end, and a run mixing ? and ! gives ?.
TEST(chunking, RunsOfMarksCollapseToOne) {
  const struct {
    const char* text;
    const char* collapsed;
  } cases[] = {
      {"what?????", "what?"},
      {"no!!!!", "no!"},
      {"and so.... on", "and so... on"},
      {"wait...", "wait..."},
      {"two dots.. here", "two dots. here"},
      {"mixed ?!?! run", "mixed ? run"},
      {"a sentence end wins over a comma ,. next", "a sentence end wins over a comma . next"},
      {";,", ";"},
      {"a, b; c. d! e? 3.5 e.g.", "a, b; c. d! e? 3.5 e.g."},  // single marks stay
      {"? ? ?", "? ? ?"},  // a space ends a run
      {"", ""},
      {"!!!!\f????", "!\f?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CollapseMarkRuns(c.text), c.collapsed);
  }
  // Fed in pieces, a run across them is one run.
  MarkRuns runs;
  EXPECT_EQ(runs.Feed("why??"), "why");
  EXPECT_EQ(runs.Feed("???"), "");
  EXPECT_EQ(runs.Feed("!! not"), "? not");
  EXPECT_EQ(runs.End(), "");
}

// DropUncarried removes each character that Windows-1252 cannot carry and leaves the rest as
// UTF-8. `letters` is set when a removed character was a letter, as the Chinese and Cyrillic ones
// are; arrows, emoji, a combining accent, private-use code points and a malformed byte are not
// letters.
TEST(chunking, DropUncarriedKeepsWhatTheCodePageCarries) {
  const struct {
    const char* what;
    std::string text;
    std::string kept;
    bool letters;
  } cases[] = {
      {"latin and cp1252 marks", "caf\xC3\xA9 \xE2\x80\x94 \xE2\x82\xAC" "5", "caf\xC3\xA9 \xE2\x80\x94 \xE2\x82\xAC" "5", false},
      {"chinese", "a\xE4\xB8\xAD\xE6\x96\x87" "b", "ab", true},
      {"cyrillic", "\xD0\x96x", "x", true},
      {"arrow and emoji are no letters", "a\xE2\x86\x92" "b\xF0\x9F\x98\x80", "ab", false},
      {"a decomposed accent is no foreign letter", "e\xCC\x81", "e", false},
      {"private use", "a\xEE\x80\x80", "a", false},
      {"malformed byte", "a\xFF" "b", "ab", false},
      {"question marks stay", "??", "??", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts false in every row, so a true afterwards can only come from this call.
    bool letters = false;
    EXPECT_EQ(DropUncarried(c.text, letters), c.kept);
    EXPECT_EQ(letters, c.letters);
  }
}

// The run's work file is UTF-8; an English voice's chunks are Windows-1252
// without a '?' for what the code page cannot carry.
TEST(chunking, CutWorkTextFileDropsWhatTheVoiceCannotSpeak) {
  std::string cjk;
  // 600 copies of one three-byte character: 1,800 bytes that Windows-1252 can't carry.
  for (int i = 0; i < 600; ++i) cjk += "\xE4\xB8\xAD";  // 中
  const std::string mark(kUtf8ChunkMark);
  // `dropped_on` lists the slides, counted from 1 and separated by form feeds, on which letters
  // were dropped; `first_slides` gives, for each chunk, the slide it starts on. In the "chunks
  // start on their slides" row at rate -10, the 60,000-character line ends chunk 1 while slide 2
  // is current, so chunk 2 starts on slide 2 although its first byte is the form feed into slide
  // 3.
  const struct {
    const char* what;
    std::string input;
    TextEncoding encoding;
    int rate;
    std::vector<std::string> chunks;
    std::vector<int> dropped_on;
    std::vector<int> first_slides;
  } cases[] = {
      {"600 chinese characters", "Intro\f" + cjk + "\fEnd\r\n", TextEncoding::kWindows1252, 0,
       {"intro\f\fend"}, {2}, {1}},
      {"on slides 1 and 3", "\xD0\x96\f" "ok\f\xE4\xB8\xAD\xE4\xB8\xAD\n", TextEncoding::kWindows1252, 0,
       {"\fok\f"}, {1, 3}, {1}},
      {"accented latin blanked as ever, not dropped", "Caf\xC3\xA9?\n", TextEncoding::kWindows1252, 0,
       {"caf ?"}, {}, {1}},
      {"400 question marks", "huh" + std::string(400, '?') + " yes\n", TextEncoding::kWindows1252, 0,
       {"huh? yes"}, {}, {1}},
      {"a run across a long line's pieces", std::string(70000, '?') + "\n", TextEncoding::kWindows1252,
       0, {"?"}, {}, {1}},
      {"a run across lines", "a!!\n!!b\n", TextEncoding::kWindows1252, 0, {"a!b"}, {}, {1}},
      {"chunks start on their slides", "a\fb\n" + std::string(60000, 'c') + "\n\fd\n",
       TextEncoding::kWindows1252, -10, {"a\fb" + std::string(60000, 'c'), "\fd"}, {}, {1, 2}},
      {"another language keeps its script", "\xD0\x96!!!\f" + cjk.substr(0, 6) + "\n",
       TextEncoding::kUtf8, 0, {mark + "\xD0\xB6!\f\xE4\xB8\xAD\xE4\xB8\xAD"}, {}, {1}},
      {"another language: private use and controls blanked", "a\xEE\x80\x80" "b\x01" "c\n",
       TextEncoding::kUtf8, 0, {mark + "a b c"}, {}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row is cut in a folder of its own, with no language passed.
    const CutText cut(c.input, c.rate, c.encoding);
    ASSERT_EQ(cut.count, static_cast<std::int32_t>(c.chunks.size()));
    EXPECT_EQ(cut.chunks, c.chunks);
    EXPECT_EQ(cut.report.slides_with_dropped_letters, c.dropped_on);
    EXPECT_EQ(cut.report.chunk_first_slide, c.first_slides);
    EXPECT_TRUE(cut.messages.empty());
  }
}

// Pauses pass into the chunks as they are, in either encoding, uncleaned
// and uncounted; a run of marks does not cross one; a pause a long line's
// piece cuts in two arrives whole.
TEST(chunking, PausesPassIntoTheChunksAsTheyAre) {
  // The token is compared byte for byte, so the rows hold whatever PauseToken returns for 1500.
  const std::string pause = PauseToken(1500);
  const std::string mark(kUtf8ChunkMark);
  // 65,534 bytes of letters, so the token begins two bytes before the 64 KiB mark, where a piece
  // of the long line ends.
  const std::string long_words(64 * 1024 - 2, 'a');
  // The last row shows byte 0x1d removed outright, while the byte-wise sanitizer turns that same
  // code into a space like any other dropped byte.
  const struct {
    const char* what;
    std::string input;
    TextEncoding encoding;
    std::string chunk;
  } cases[] = {
      {"between words", "One" + pause + "Two\fThree\n", TextEncoding::kWindows1252,
       "one" + pause + "two\fthree"},
      {"for another language", "Eins" + pause + "Zwei\n", TextEncoding::kUtf8,
       mark + "eins" + pause + "zwei"},
      {"marks on both sides", "a!!" + pause + "!!b\n", TextEncoding::kWindows1252,
       "a!" + pause + "!b"},
      {"across a long line's pieces", long_words + pause + "b\n", TextEncoding::kWindows1252,
       long_words + pause + "b"},
      {"a stray mark goes", "a\x1d" "b\n", TextEncoding::kWindows1252, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rate 0 and one line of input, so every row must fit in a single chunk.
    const CutText cut(c.input, 0, c.encoding);
    ASSERT_EQ(cut.count, 1);
    EXPECT_EQ(cut.chunks, std::vector<std::string>{c.chunk});
    EXPECT_TRUE(cut.messages.empty());
  }
}

// What reaches the voice of each language: the work text cut as a run cuts
// it, read back from the chunk file as the speech worker reads it.
TEST(chunking, TextReachesTheVoiceAsAReaderWouldSayIt) {
  // The rows show en-us reading dates month first and en-gb day first, impossible dates left as
  // numbers, addresses and currency given words, and de, fr, es and it getting words for currency,
  // percent and & only.
  const struct {
    const char* language;
    const char* written;
    const char* spoken;
  } cases[] = {
      {"en-us", "Don't worry: it's 3.5% of $1,000 & more.",
       "don't worry  it's 3.5 percent of 1,000 dollars and more."},
      {"en-us", "It\u2019s Ada\u2019s.", "it's ada's."},
      {"en-us", "'Quoted' words", " quoted  words"},
      {"en-us", "Fruit, e.g. apples, i.e. food, etc. Cats vs. dogs, us vs them.",
       "fruit, for example apples, that is food, et cetera. cats versus dogs, us versus them."},
      {"en-us", "(E.g., this)", " for example, this "},
      {"en-us", "Due 3/14/2024, then 3/4/24.", "due march 14, 2024, then march 4, 24."},
      {"en-gb", "Due 3/4/2024 or 14/3/2024.", "due 3 april 2024 or 14 march 2024."},
      {"en-us", "Not a date: 13/13/2024 or 1/2.", "not a date  13 13 2024 or 1 2."},
      {"en-us", "See https://www.example.com/news/ or www.test-site.org.",
       "see www dot example dot com slash news or www dot test dash site dot org."},
      {"en-us", "Mail ada.lovelace@example.co.uk today.",
       "mail ada dot lovelace at example dot co dot uk today."},
      {"en-us", "Meet @home, R&D + C++", "meet at home, r and d plus c plus plus"},
      {"en-us", "$1 and $3.5 million.", "1 dollar and 3.5 million dollars."},
      {"en-us", "EUR 5, 7 GBP, 9\u20AC, \u00A32 and 1 EUR", "5 euros, 7 pounds, 9 euros, 2 pounds and 1 euro"},
      {"de", "Es kostet 5 EUR & 3% mehr: $2.", "\xEF\xBB\xBF" "es kostet 5 euro und 3 prozent mehr  2 dollar."},
      {"fr", "5 \u20AC + 3 %", "\xEF\xBB\xBF" "5 euros plus 3 pour cent"},
      {"es", "5 EUR y 3%", "\xEF\xBB\xBF" "5 euros y 3 por ciento"},
      {"it", "5 GBP & 2%, e.g.", "\xEF\xBB\xBF" "5 sterline e 2 per cento, e.g."},
      // Without words for the language the cleaning goes on as ever.
      {"ru", "5% & $3", "\xEF\xBB\xBF" "5     3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + ": " + c.written);
    // Languages starting with "en" take the Windows-1252 path; the others take the UTF-8 path with
    // the language passed, and their expected chunks begin with three bytes before the words.
    const bool english = std::string_view(c.language).starts_with("en");
    // The trailing line feed makes the text one complete line.
    const CutText cut(std::string(c.written) + "\n", 0,
                      english ? TextEncoding::kWindows1252 : TextEncoding::kUtf8, c.language);
    ASSERT_EQ(cut.count, 1);
    const std::string& chunk = cut.chunks[0];
    // English chunks are converted to UTF-8 to match the UTF-8 literals; the others are compared
    // as written.
    EXPECT_EQ(english ? Cp1252ToUtf8(chunk) : chunk, c.spoken);
    EXPECT_TRUE(cut.messages.empty());
  }
}

// ChunkFileText tells a chunk's encoding by the mark: without it the bytes are taken as
// Windows-1252 and converted to UTF-8; with it the mark is dropped and the UTF-8 rest comes back
// unchanged. An empty chunk gives empty text.
TEST(chunking, ChunkFileTextTellsTheEncodingByTheMark) {
  EXPECT_EQ(ChunkFileText("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(ChunkFileText(std::string(kUtf8ChunkMark) + "caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(ChunkFileText(""), "");
}

// A chunk file that already exists and is longer than the new chunk leaves no tail of its old
// bytes behind.
TEST(chunking, CutTextFileChunkFilesAreNewAndNamedFromTheInput) {
  TempDir dir;
  const std::string input = dir / "output.txt";
  WriteFile(input, "Abc\r\n");
  WriteFile(dir / "output001.txt", "an older and longer chunk");
  FakeUi ui;
  EXPECT_EQ(CutTextFileFSO(ui, input, 0), 1);
  EXPECT_EQ(ReadFile(dir / "output001.txt"), "abc");  // no line break is added
}

TEST(chunking, CutTextFileReachesChunk1000) {
  TempDir dir;
  const std::string input = dir / "output.txt";
  // At rate -10 a chunk takes 49 lines, so 999 * 49 lines fill chunks 1 to 999 exactly, and the
  // cut after the very last line leaves an empty chunk 1000 whose name has four digits.
  WriteFile(input, Repeat("a\n", 999 * 49));
  FakeUi ui;
  ASSERT_EQ(CutTextFileFSO(ui, input, -10), 1000);
  EXPECT_EQ(ReadFile(dir / "output001.txt"), std::string(49, 'a'));
  EXPECT_EQ(ReadFile(dir / "output999.txt"), std::string(49, 'a'));
  EXPECT_TRUE(FileExists(dir / "output1000.txt"));
  EXPECT_EQ(ReadFile(dir / "output1000.txt"), "");
  EXPECT_FALSE(FileExists(dir / "output1001.txt"));
}

// With a line limit of 2, each chunk holds one line. The 32,766 'x' lines fill chunks 1 to 32,766;
// at 32,767, the largest 16-bit signed value, the numbering stops, so both "y" and "z" go into
// that last chunk and one Overflow message is shown.
TEST(chunking, CutTextFileChunkNumberStopsAt32767) {
  TempDir dir;
  const std::string input = dir / "output.txt";
  WriteFile(input, Repeat("x\n", 32766) + "y\nz\n");
  FakeUi ui;
  // Only the line limit is set; the other limits keep their defaults.
  ChunkSizeLimits one_line_each;
  one_line_each.lines = 2;
  ASSERT_EQ(CutTextFile(ui, input, one_line_each), 32767);
  EXPECT_EQ(ReadFile(dir / "output32766.txt"), "x");
  EXPECT_EQ(ReadFile(dir / "output32767.txt"), "yz");
  EXPECT_FALSE(FileExists(dir / "output32768.txt"));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("Overflow"), std::string::npos);
  EXPECT_NE(ui.messages[0].text.find("at line 126"), std::string::npos);
}

// A missing input and a folder in its place are each reported in one Application Error message
// that names the routine and the input path, and each still leaves one empty chunk file, so the
// count is 1.
TEST(chunking, CutTextFileUnreadableInputIsReportedOnce) {
  for (const bool is_folder : {false, true}) {
    SCOPED_TRACE(is_folder ? "input is a folder" : "input is missing");
    TempDir dir;
    const std::string input = dir / "output.txt";
    if (is_folder) std::filesystem::create_directory(input);
    FakeUi ui;
    EXPECT_EQ(CutTextFileFSO(ui, input, 0), 1);
    EXPECT_EQ(ReadFile(dir / "output001.txt"), "");
    EXPECT_TRUE(FileExists(dir / "output001.txt"));
    ASSERT_EQ(ui.messages.size(), 1u);
    const ShownMessage& m = ui.messages[0];
    EXPECT_EQ(m.title, "Application Error");
    EXPECT_EQ(m.icon, Icon::kExclamation);
    EXPECT_NE(m.text.find("in Tessaly2021/08/31.Speak.CutTextFileFSO at line 102"),
              std::string::npos)
        << m.text;
    EXPECT_NE(m.text.find(input), std::string::npos);
  }
}

// At rate -10 the first 49 lines belong to chunk 1, whose path is a folder. That failure is
// reported once, "b" still reaches chunk 2, and the input is deleted as after a normal cut.
TEST(chunking, CutTextFileChunkThatCannotBeCreatedIsReportedOnceAndTheCutGoesOn) {
  TempDir dir;
  const std::string input = dir / "output.txt";
  WriteFile(input, Repeat("a\n", 49) + "b\n");
  std::filesystem::create_directory(dir / "output001.txt");  // blocks chunk 1
  FakeUi ui;
  EXPECT_EQ(CutTextFileFSO(ui, input, -10), 2);
  EXPECT_EQ(ReadFile(dir / "output002.txt"), "b");
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("at line 106"), std::string::npos) << ui.messages[0].text;
  EXPECT_FALSE(FileExists(input));
}

}  // namespace
}  // namespace talvorin

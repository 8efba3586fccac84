// The headless command line.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "app/cli.h"
#include "app/cli_options.h"
#include "app/console_ui.h"
#include "util/text_codec.h"
#include "support/test_paths.h"

namespace talvorin {
namespace {

using testing::FixturesDir;

// The exit status and everything RunCli wrote to standard output and standard error.
struct CliResult {
  int status;
  std::string out;
  std::string err;
};

// Runs the command line in-process with "talvorin" inserted as argv[0]. The pointers in `argv`
// point into the strings of `args`, which outlive the call, and the two string streams capture
// what would go to the terminal.
CliResult RunTalvorin(std::vector<std::string> args) {
  args.insert(args.begin(), "talvorin");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

TEST(CliText, PrintsTextExactly) {
  TALVORIN_REQUIRE_FIXTURES();
  const auto r = RunTalvorin({"text", FixturesDir() + "/decks/b03-paragraphs-softbreaks.pptx"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each paragraph prints as one line and soft breaks become single spaces; the inner double space
  // survives, while the paragraph's trailing space is gone.
  EXPECT_EQ(r.out,
            "First paragraph\nSecond paragraph line A line B after soft break line C after "
            "soft break\nThird paragraph with  two spaces and a trailing space\nFourth "
            "paragraph\n");
  EXPECT_EQ(r.err, "");
}

// A missing file and a renamed non-deck each get an error line on standard error, the good deck
// between them still prints, and the status is 1.
TEST(CliText, BadFileGivesErrorAndStatusOneButOthersStillPrint) {
  TALVORIN_REQUIRE_FIXTURES();
  const std::string missing = FixturesDir() + "/decks/no-such-deck.pptx";
  const auto r = RunTalvorin({"text", missing, FixturesDir() + "/decks/b01-two-textboxes.pptx",
                      FixturesDir() + "/malformed/text-renamed.pptx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Hello World\n");
  EXPECT_NE(r.err.find("talvorin: " + missing + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("text-renamed.pptx"), std::string::npos) << r.err;
}

TEST(CliText, SeveralFilesEachEndInALineFeed) {
  TALVORIN_REQUIRE_FIXTURES();
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  // The same deck twice gives its text twice, each copy with its own final line feed and nothing
  // between.
  EXPECT_EQ(RunTalvorin({"text", deck, deck}).out, "Hello World\nHello World\n");
}

// Fed in pieces cut anywhere, the text gives the same lines.
TEST(CliText, TextLinesFromPieces) {
  // TextLines turns CR, CR LF and form feed into line breaks and a vertical tab into a space,
  // drops each line's trailing spaces and prints nothing for text that is only spaces. A CR at the
  // end of a piece is held until the next piece shows whether LF follows, and a space is held
  // until something other than a break comes.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a\rb"}, "a\nb\n"},
      {{"a\r", "\nb"}, "a\nb\n"},  // CR LF split between pieces
      {{"a\r\n\r\nb"}, "a\n\nb\n"},  // an empty paragraph stays a line
      {{"a \vb"}, "a  b\n"},
      {{"trailing   ", "  \rnext "}, "trailing\nnext\n"},
      {{"x", " ", "y"}, "x y\n"},  // a space held back comes with what follows
      {{"one\ftwo"}, "one\ntwo\n"},
      {{"ends\r"}, "ends\n"},
      {{""}, ""},
      {{"   "}, ""},
      {{"\u00e9t\u00e9\r"}, "\u00e9t\u00e9\n"},
  };
  for (const auto& [pieces, want] : cases) {
    TextLines lines;
    std::string got;
    for (const std::string& piece : pieces) got += lines.Feed(piece);
    got += lines.End();
    EXPECT_EQ(got, want) << ::testing::PrintToString(pieces);
    EXPECT_EQ(lines.End(), "");  // fresh again
  }
}

// text --spoken: what the voice will get, after the pronunciation list and
// the pause markers, cleaned and written out for the voice's language, a
// line a paragraph and a blank line between slides.
TEST(CliText, SpokenShowsWhatTheVoiceWillGet) {
  // A single-file presentation of two slides: a title and two paragraphs on the first, one
  // paragraph ending in a bare [pause] on the second.
  testing::TempDir dir;
  testing::WriteFile(
      dir / "deck.fodp",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document"
      " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
      " xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\""
      " office:mimetype=\"application/vnd.oasis.opendocument.presentation\"><office:body>"
      "<office:presentation><draw:page><draw:frame presentation:class=\"title\"><draw:text-box>"
      "<text:p>Welcome GUI</text:p></draw:text-box></draw:frame><draw:frame><draw:text-box>"
      "<text:p>Don't worry: it's 3.5% of $1,000 &amp; more. [pause:2] Next, e.g. this.</text:p>"
      "<text:p>Second paragraph!!!</text:p></draw:text-box></draw:frame></draw:page><draw:page>"
      "<draw:frame><draw:text-box><text:p>Das ist gut. [pause]</text:p></draw:text-box>"
      "</draw:frame></draw:page></office:presentation></office:body></office:document>");
  // A pronunciation list that turns GUI into gooey; it is applied only where --lexicon names it.
  testing::WriteFile(dir / "list.txt", "GUI==gooey\n");
  const struct {
    std::vector<std::string> options;
    const char* out;
  } cases[] = {
      {{"--voice", "en"},
       "welcome gui don't worry it's 3.5 percent of 1,000 dollars and more. [pause:2] next, for "
       "example this.\nsecond paragraph!\n\ndas ist gut. [pause:1]\n"},
      {{"--voice", "en", "--lexicon", dir / "list.txt", "--slides", "1"},
       "welcome gooey don't worry it's 3.5 percent of 1,000 dollars and more. [pause:2] next, for "
       "example this.\nsecond paragraph!\n"},
      {{"--voice", "de", "--slides", "2-"}, "das ist gut. [pause:1]\n"},
  };
  const std::string no_config = dir / "none";
  // XDG_CONFIG_HOME points at a folder that does not exist while `no_list` is alive, so no list
  // from the running user's configuration can change the output.
  const testing::ScopedEnv no_list("XDG_CONFIG_HOME", no_config.c_str());
  // The rows show a bare [pause] written as [pause:1], the colon blanked, marks collapsed and
  // slides separated by a blank line; --slides 1 and 2- keep only those slides.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"text", "--spoken"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir / "deck.fodp");
    const auto r = RunTalvorin(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The last option tells the rows apart in a failure message.
    EXPECT_EQ(r.out, c.out) << c.options.back();
    EXPECT_EQ(r.err, "");
  }
  // The choices of what is spoken need --spoken.
  const auto plain = RunTalvorin({"text", "--voice", "de", dir / "deck.fodp"});
  // --voice without --spoken is a usage error, with status 2.
  EXPECT_EQ(plain.status, 2);
  EXPECT_NE(plain.err.find("need --spoken"), std::string::npos) << plain.err;
}

// One line per problem: the file, the action and the system's reason.
TEST(CliMessages, ProblemLines) {
  // ProblemLine writes "talvorin: FILE: REASON". When the reason quotes that same file after its
  // action, the quote goes, since the file is already named; another path stays quoted. Line
  // breaks fold into single spaces, trailing ones are dropped, an empty file leaves out its part,
  // and control characters show as \x and two upper-case hex digits.
  struct Case {
    const char* file;
    const char* reason;
    const char* line;
  };
  const Case cases[] = {
      {"/a/b.pptx", "Cannot read '/a/b.pptx': No such file or directory",
       "talvorin: /a/b.pptx: Cannot read: No such file or directory"},
      {"/a/b.pptx", "Cannot write '/w/output.txt': No space left on device",
       "talvorin: /a/b.pptx: Cannot write '/w/output.txt': No space left on device"},
      {"/a/b.pptx", "no text to speak", "talvorin: /a/b.pptx: no text to speak"},
      {"/a/b.pptx", "first line\r\nsecond line\r\r", "talvorin: /a/b.pptx: first line second line"},
      {"", "The work folder is full", "talvorin: The work folder is full"},
      {"/a/\x1b[2Jb.pptx", "Cannot read '/a/\x1b[2Jb.pptx': bad\x07",
       "talvorin: /a/\\x1B[2Jb.pptx: Cannot read: bad\\x07"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProblemLine(c.file, c.reason), c.line) << c.reason;
}

// A run's messages become problem lines: an error report loses its location,
// step and support address; the closing message gives none; a file's reason
// is not told twice.
TEST(CliMessages, RunProblemsTellEachProblemOnce) {
  // RunProblems keeps the most recently started file and what has been told about it; the error
  // report's text carries more than its description, and only the description reaches the line.
  RunProblems problems;
  RunNotice report;
  report.kind = NoticeKind::kErrorReport;
  report.text = "Cannot read '/d/x.pptx': gone\r\nin Somewhere at line 134\r\rPlease email...";
  report.description = "Cannot read '/d/x.pptx': gone";
  RunNotice closing;
  closing.kind = NoticeKind::kClosing;
  closing.text = "Done.";
  RunNotice notice;
  notice.text = "Some characters were left out.";

  EXPECT_EQ(problems.ForNotice(report), "talvorin: Cannot read '/d/x.pptx': gone");  // no file yet
  problems.FileStarted("/d/x.pptx");
  // Once x.pptx has started, the same report names the file and drops its quoted path.
  EXPECT_EQ(problems.ForNotice(report), "talvorin: /d/x.pptx: Cannot read: gone");
  // The finish of x.pptx carries the reason already told, so it adds no line.
  EXPECT_EQ(problems.ForFinished({1, "/d/x.pptx", FileOutcome::kNotConverted, report.description, {}, 0}),
            "");
  problems.FileStarted("/d/y.pptx");
  EXPECT_EQ(problems.ForNotice(notice), "talvorin: /d/y.pptx: Some characters were left out.");
  // A reason not yet told for y.pptx gets a line of its own.
  EXPECT_EQ(problems.ForFinished({2, "/d/y.pptx", FileOutcome::kPartsLeftOut, "some left out", {}, 0}),
            "talvorin: /d/y.pptx: some left out");
  problems.FileStarted("/d/z.pptx");
  // A converted file and the closing message give nothing.
  EXPECT_EQ(problems.ForFinished({3, "/d/z.pptx", FileOutcome::kConverted, "", {}, 0}), "");
  EXPECT_EQ(problems.ForNotice(closing), "");
}

// The live line fits the terminal, its file name giving way first.
TEST(CliMessages, LiveStatusLineFitsTheTerminal) {
  // Two of ten done, a 129-character file name, the stage, 40 percent and 65 seconds left, which
  // reads as "1 min 05 s".
  LiveStatus status{2, 10, std::string(120, 'n') + "-end.pptx", "speaking", 40, 65};
  for (const int columns : {80, 60}) {
    const std::string line = LiveStatusLine(status, columns);
    // The line must leave the last column free, counting UTF-8 characters and not bytes.
    EXPECT_LE(static_cast<int>(Utf8CharCount(line)), columns - 1) << line;
    EXPECT_EQ(line.rfind("2/10 done  ", 0), 0u) << line;
    EXPECT_NE(line.find("-end.pptx: speaking 40%  about 1 min 05 s left"), std::string::npos) << line;
  }
  // Too narrow for the file: the count and the time left.
  EXPECT_EQ(LiveStatusLine(status, 40), "2/10 done  about 1 min 05 s left");
  // -1 for the percent and the seconds leaves both out.
  EXPECT_EQ(LiveStatusLine({1, 3, "a.pptx", "reading", -1, -1}, 80), "1/3 done  a.pptx: reading");
  EXPECT_EQ(LiveStatusLine({3, 3, "", "", -1, -1}, 80), "3/3 done");
}

TEST(CliMessages, SecondsLeft) {
  // The rows fit elapsed * (1 - done) / done: 10 s at half done leaves 10 s, 30 s at a quarter
  // leaves 90 s, and full done leaves 0. At 1% done, after only 1 s, or at 0 done the result is
  // -1, no estimate.
  const std::tuple<double, double, double> cases[] = {
      {10, 0.5, 10}, {30, 0.25, 90}, {10, 1.0, 0}, {10, 0.01, -1}, {1, 0.5, -1}, {10, 0, -1},
  };
  for (const auto& [elapsed, done, left] : cases) {
    EXPECT_DOUBLE_EQ(SecondsLeft(elapsed, done), left) << elapsed << " " << done;
  }
}

// No arguments, text without a file and an unknown command exit with 2 and print usage on standard
// error; --help and --version exit with 0.
TEST(CliUsage, StatusCodes) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 2}, {{"text"}, 2}, {{"bogus"}, 2}, {{"--help"}, 0}, {{"--version"}, 0},
  };
  for (const auto& [args, status] : cases) {
    const auto r = RunTalvorin(args);
    EXPECT_EQ(r.status, status) << (args.empty() ? "(none)" : args[0]);
    if (status == 2) {
      EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    }
  }
  // --version prints the program name followed by a space.
  EXPECT_NE(RunTalvorin({"--version"}).out.find("talvorin "), std::string::npos);
}

// Every way of asking for help prints that command's usage on standard
// output and exits 0; no line is wider than 80 columns.
TEST(CliUsage, HelpPerCommand) {
  // Help is asked for by --help, -h, the help command or -h among a command's options, even
  // bundled with other short options or before a path; the voices usage has nothing after its name
  // on its first line.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--help"}, "Usage: talvorin "},
      {{"-h"}, "Usage: talvorin "},
      {{"help"}, "Usage: talvorin "},
      {{"help", "convert"}, "Usage: talvorin convert "},
      {{"help", "voices"}, "Usage: talvorin voices\n"},
      {{"help", "text"}, "Usage: talvorin text "},
      {{"convert", "--help"}, "Usage: talvorin convert "},
      {{"convert", "--out", "x", "-h"}, "Usage: talvorin convert "},
      {{"voices", "--help"}, "Usage: talvorin voices\n"},
      {{"text", "--help"}, "Usage: talvorin text "},
      {{"text", "--notes", "-h"}, "Usage: talvorin text "},
      // -h bundled with other short options.
      {{"convert", "-qh"}, "Usage: talvorin convert "},
      {{"convert", "-j2", "-nh", "a.pptx"}, "Usage: talvorin convert "},
  };
  for (const auto& [args, head] : cases) {
    const auto r = RunTalvorin(args);
    const std::string what = ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << what << r.out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      // Width is counted in UTF-8 characters.
      EXPECT_LE(Utf8CharCount(line), 80u) << what << ": " << line;
    }
  }
}

// A usage error names the problem and shows the usage of the command used.
TEST(CliUsage, ErrorsShowTheUsageOfTheCommandUsed) {
  struct Case {
    std::vector<std::string> args;
    const char* problem;
    const char* usage;
  };
  // Each row gives how the error's first line starts and the usage head that must start a later
  // line.
  const Case cases[] = {
      {{"convert", "--bogus", "a.pptx"}, "talvorin convert: unknown option '--bogus'\n",
       "Usage: talvorin convert "},
      {{"convert"}, "talvorin convert: no presentation or folder given\n", "Usage: talvorin convert "},
      {{"convert", "--ext", ",", "a"}, "talvorin convert: invalid value ',' for --ext", "Usage: talvorin convert "},
      {{"convert", "--ext", "pptx,,odp", "a"}, "talvorin convert: invalid value", "Usage: talvorin convert "},
      {{"convert", "--jobs", "0", "a"}, "talvorin convert: invalid value '0' for --jobs", "Usage: talvorin convert "},
      {{"convert", "--slides", "5-3", "a"}, "talvorin convert: invalid value '5-3' for --slides (the range",
       "Usage: talvorin convert "},
      {{"convert", "--slides", "x", "a"}, "talvorin convert: invalid value 'x' for --slides", "Usage: talvorin convert "},
      {{"convert", "--slide-pause", "10.5", "a"}, "talvorin convert: invalid value '10.5' for --slide-pause",
       "Usage: talvorin convert "},
      {{"convert", "--slide-pause", "1.", "a"}, "talvorin convert: invalid value '1.' for --slide-pause",
       "Usage: talvorin convert "},
      {{"convert", "--transcript", "txt", "a"}, "talvorin convert: invalid value 'txt' for --transcript",
       "Usage: talvorin convert "},
      {{"text", "--spoken", "--bogus", "a"}, "talvorin text: unknown option '--bogus'\n", "Usage: talvorin text "},
      {{"voices", "extra"}, "talvorin voices: voices takes no arguments\n", "Usage: talvorin voices\n"},
      {{"text"}, "talvorin text: no file given\n", "Usage: talvorin text "},
      {{"text", "--bogus", "a.pptx"}, "talvorin text: unknown option '--bogus'\n", "Usage: talvorin text "},
      {{"bogus"}, "talvorin: unknown command 'bogus'\n", "Usage: talvorin "},
      {{"help", "bogus"}, "talvorin: unknown command 'bogus'\n", "Usage: talvorin "},
  };
  for (const Case& c : cases) {
    const auto r = RunTalvorin(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.rfind(c.problem, 0), 0u) << what << r.err;
    // The problem starts standard error, and the usage begins right after some line feed.
    EXPECT_NE(r.err.find(std::string("\n") + c.usage), std::string::npos) << what << r.err;
  }
}

// Every field of `o`, one "name=value" a line, for comparing two sets of
// options whole.
std::string Described(const ConvertOptions& o) {
  std::ostringstream s;
  const auto text = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("none"); };
  s << "out=" << text(o.out_folder) << "\nbeside=" << o.beside << "\nvoice=" << o.voice
    << "\nvolume=" << o.volume << "\nrate=" << o.rate << "\nbitrate=" << o.bitrate
    << "\npatterns=" << o.patterns << "\nquiet=" << o.quiet << "\nnotes=" << o.notes
    << "\nslides=" << (o.slides ? o.slides->Text() : "none") << "\nskip_hidden=" << o.skip_hidden
    << "\nlexicon=" << text(o.lexicon) << "\nslide_pause_ms=" << o.slide_pause_ms
    << "\ntranscript=" << static_cast<int>(o.transcript) << "\nfollow_links=" << o.follow_links
    << "\nfiles_from=" << text(o.files_from) << "\nnull=" << o.null_separated << "\nbase=" << o.base
    << "\nupdate=" << o.update << "\nshard=" << o.shard << "/" << o.shards << "\ndry_run=" << o.dry_run
    << "\nreport=" << text(o.report) << "\nevents=" << text(o.events) << "\njobs=" << o.jobs
    << "\nas_job=" << o.batch_parent << " '" << o.job_folder << "' '" << o.kept_conversions << "'\npaths=";
  for (const std::string& path : o.paths) s << "'" << path << "' ";
  return s.str();
}

// The same for the text command's options.
std::string Described(const TextOptions& o) {
  std::ostringstream s;
  const auto text = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("none"); };
  s << "notes=" << o.notes << "\nspoken=" << o.spoken << "\nvoice=" << text(o.voice)
    << "\nlexicon=" << text(o.lexicon) << "\nslides=" << (o.slides ? o.slides->Text() : "none")
    << "\nskip_hidden=" << o.skip_hidden << "\nfiles=";
  for (const std::string& file : o.files) s << "'" << file << "' ";
  return s.str();
}

// Bundled and attached short options, "--name=value", values that start
// with '-' or '+', "-" and "--": each case gives the defaults changed as
// `expect` changes them, and nothing else.
TEST(CliOptions, ConvertOptionForms) {
  // Each `expect` turns default options into the ones its arguments must give.
  const struct {
    std::vector<std::string> args;
    std::function<void(ConvertOptions&)> expect;
  } cases[] = {
      {{"-j2", "a"}, [](ConvertOptions& o) { o.jobs = 2; }},
      {{"-j", "2", "a"}, [](ConvertOptions& o) { o.jobs = 2; }},
      {{"--jobs=12", "a"}, [](ConvertOptions& o) { o.jobs = 12; }},
      {{"-qn", "a"}, [](ConvertOptions& o) { o.quiet = o.dry_run = true; }},
      {{"-qj3", "a"}, [](ConvertOptions& o) { o.quiet = true, o.jobs = 3; }},
      {{"-un0", "--files-from", "-"},
       [](ConvertOptions& o) {
         // -un0 bundles --update, --dry-run and --null; the next argument names the file list.
         o.update = o.dry_run = o.null_separated = true;
         o.files_from = "-";
       }},
      {{"-0", "--files-from=list"},
       [](ConvertOptions& o) {
         o.null_separated = true;
         o.files_from = "list";
       }},
      {{"--rate", "-5", "a"}, [](ConvertOptions& o) { o.rate = -5; }},
      {{"--rate", "+5", "a"}, [](ConvertOptions& o) { o.rate = 5; }},
      {{"--rate=-10", "a"}, [](ConvertOptions& o) { o.rate = -10; }},
      // Decimal, whatever the leading zeros.
      {{"--volume=010", "a"}, [](ConvertOptions& o) { o.volume = 10; }},
      // Given again, the last value counts.
      {{"--volume", "5", "a", "--volume", "60"}, [](ConvertOptions& o) { o.volume = 60; }},
      {{"--bitrate=064", "a"}, [](ConvertOptions& o) { o.bitrate = 64; }},
      {{"--ext=pptx, .odp", "a"}, [](ConvertOptions& o) { o.patterns = "*.pptx;*.odp"; }},
      {{"--slide-pause=1.25", "a"}, [](ConvertOptions& o) { o.slide_pause_ms = 1250; }},
      {{"--shard=2/03", "a"},
       [](ConvertOptions& o) {
         // The shard is written K/N, and leading zeros are read as decimal.
         o.shard = 2;
         o.shards = 3;
       }},
      {{"--slides=3-,1", "--skip-hidden", "--notes", "a"},
       [](ConvertOptions& o) {
         std::string reason;
         // The selection is built by the same parser, so the comparison goes through its Text().
         o.slides = SlideSelection::Parse("3-,1", reason);
         o.skip_hidden = o.notes = true;
       }},
      {{"--transcript=srt", "a"}, [](ConvertOptions& o) { o.transcript = TranscriptFormat::kSrt; }},
      // An empty value after '=' is the empty value: no pronunciation list.
      {{"--lexicon=", "a"}, [](ConvertOptions& o) { o.lexicon = ""; }},
      {{"--lexicon", "", "a"}, [](ConvertOptions& o) { o.lexicon = ""; }},
      {{"--out", "-", "--report=-", "a"},
       [](ConvertOptions& o) {
         o.out_folder = "-";
         o.report = "-";
       }},
      {{"--voice", "--", "a"}, [](ConvertOptions& o) { o.voice = "--"; }},
      {{"--voice=de=x", "a"}, [](ConvertOptions& o) { o.voice = "de=x"; }},
      // Paths and options in any order; "--" ends the options.
      {{"a", "-q", "-", "b"},
       [](ConvertOptions& o) {
         // Paths and options may mix, and a lone "-" is a path.
         o.quiet = true;
         o.paths = {"a", "-", "b"};
       }},
      {{"-q", "--", "-n", "--out=x", "--", ""},
       [](ConvertOptions& o) {
         // After "--" everything is a path, even a second "--" and the empty string.
         o.quiet = true;
         o.paths = {"-n", "--out=x", "--", ""};
       }},
      {{"[draft]", "a,b", "{}"}, [](ConvertOptions& o) { o.paths = {"[draft]", "a,b", "{}"}; }},
      // A job of a batch: KEPT may be empty.
      {{kJobOption, "12", "/w/job-1", "", "--", "a"},
       [](ConvertOptions& o) {
         // The job option takes three values: a parent number, a job folder and the kept
         // conversions, here empty; "--" then ends the options before "a".
         o.batch_parent = 12;
         o.job_folder = "/w/job-1";
       }},
      {{kJobOption, "7", "-f", "-k", "a"},
       [](ConvertOptions& o) {
         // The three values are taken whatever they look like, even "-f" and "-k".
         o.batch_parent = 7;
         o.job_folder = "-f";
         o.kept_conversions = "-k";
       }},
  };
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    ConvertOptions want;
    want.paths = {"a"};
    // Most rows end with the path "a", so that is the default; rows without it start from no
    // paths, and `expect` may replace them.
    if (std::find(c.args.begin(), c.args.end(), "a") == c.args.end()) want.paths.clear();
    c.expect(want);
    // A UsageError becomes a failure carrying its message, and the loop goes on with the next row.
    try {
      EXPECT_EQ(Described(ParseConvertOptions(c.args)), Described(want)) << what;
    } catch (const UsageError& e) {
      ADD_FAILURE() << what << ": " << e.message;
    }
  }
}

TEST(CliOptions, TextOptionForms) {
  const struct {
    std::vector<std::string> args;
    std::function<void(TextOptions&)> expect;
  } cases[] = {
      {{"--spoken", "--voice=en", "--lexicon=", "a"},
       [](TextOptions& o) {
         o.spoken = true;
         o.voice = "en";
         o.lexicon = "";
         o.files = {"a"};
       }},
      {{"--spoken", "--voice", "-x", "--slides=2", "a"},
       [](TextOptions& o) {
         o.spoken = true;
         o.voice = "-x";
         std::string reason;
         o.slides = SlideSelection::Parse("2", reason);
         o.files = {"a"};
       }},
      // The first file ends the options.
      {{"--notes", "a", "--spoken", "-", "--"},
       [](TextOptions& o) {
         // Unlike convert, text stops reading options at its first file, so the later "--spoken",
         // "-" and "--" are files.
         o.notes = true;
         o.files = {"a", "--spoken", "-", "--"};
       }},
      {{"-", "--notes"}, [](TextOptions& o) { o.files = {"-", "--notes"}; }},
      {{"--skip-hidden", "--", "-n", "--", "b"},
       [](TextOptions& o) {
         o.skip_hidden = true;
         o.files = {"-n", "--", "b"};
       }},
      {{"", "b"}, [](TextOptions& o) { o.files = {"", "b"}; }},
  };
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    TextOptions want;
    // Text options start from defaults with no files.
    c.expect(want);
    try {
      EXPECT_EQ(Described(ParseTextOptions(c.args)), Described(want)) << what;
    } catch (const UsageError& e) {
      ADD_FAILURE() << what << ": " << e.message;
    }
  }
}

// What is wrong is told in the commands' own words; of two wrong values the
// first one given.
TEST(CliOptions, RefusedArguments) {
  // `message` is how the expected error starts; an empty one means the arguments must be accepted.
  const struct {
    const char* command;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"convert", {"--bogus=1", "a"}, "unknown option '--bogus=1'"},
      {"convert", {"a", "-x"}, "unknown option '-x'"},
      {"convert", {"-qx", "a"}, "unknown option '-x'"},
      {"convert", {"-5", "a"}, "unknown option '-5'"},
      {"convert", {"--vol", "5", "a"}, "unknown option '--vol'"},
      {"convert", {"--quiet=1", "a"}, "option --quiet takes no value"},
      {"convert", {"--dry-run=", "a"}, "option --dry-run takes no value"},
      {"convert", {"a", "--volume"}, "option --volume needs a value"},
      {"convert", {"-qj"}, "option --jobs needs a value"},
      {"convert", {"-j0", "a"}, "invalid value '0' for --jobs (a whole number from 1 to 32)"},
      {"convert", {"--jobs=0x2", "a"}, "invalid value '0x2' for --jobs (a whole number from 1 to 32)"},
      {"convert", {"--rate", "11", "--volume", "x", "a"},
       "invalid value '11' for --rate (a whole number from -10 to 10)"},
      {"convert", {"--volume", "x", "--rate", "11", "a"},
       "invalid value 'x' for --volume (a whole number from 0 to 100)"},
      {"convert", {"--rate", "+-5", "a"}, "invalid value '+-5' for --rate (a whole number from -10 to 10)"},
      {"convert", {"--bitrate=", "a"},
       "invalid value '' for --bitrate (one of 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160)"},
      {"convert", {"--slide-pause", "-1", "a"},
       "invalid value '-1' for --slide-pause (seconds from 0 to 10, such as 1.5)"},
      {"convert", {"--shard", "3/2", "a"},
       "invalid value '3' for --shard's K (a whole number from 1 to 2)"},
      {"convert", {"--shard", "1", "a"}, "invalid value '1' for --shard (K/N, 1 <= K <= N)"},
      {"convert", {"--transcript", "txt", "a"}, "invalid value 'txt' for --transcript (vtt, srt or lrc)"},
      {"convert", {"--out=", "a"}, "--out needs a folder"},
      {"convert", {"--base", "", "a"}, "--base needs a folder"},
      {"convert", {"--report", "", "a"}, "--report needs a file"},
      {"convert", {"--files-from="}, "--files-from needs a file"},
      {"convert", {"--null", "a"}, "--null goes with --files-from"},
      {"convert", {"--out", "o", "--beside", "a"}, "--out and --beside cannot be combined"},
      {"convert", {"--beside", "--base=/b", "a"}, "--base and --beside cannot be combined"},
      {"convert", {"--events=-", "--report=-", "a"},
       "--events and --report cannot both write to standard output"},
      {"convert", {"-q", "--", "-n"}, ""},  // accepted: a path
      {"convert", {"-q"}, "no presentation or folder given"},
      // The hidden option is not given away when misused.
      {"convert", {kJobOption, "1", "/w"}, "unknown option '--as-job'"},
      {"convert", {kJobOption, "0", "/w", "", "a"},
       "invalid value '0' for --as-job (a whole number from 1 to 2147483647)"},
      {"text", {"--notes=yes", "a"}, "option --notes takes no value"},
      {"text", {"-n", "a"}, "unknown option '-n'"},
      {"text", {"--spoken", "--voice"}, "option --voice needs a value"},
      {"text", {"--slides", "5-3", "a"}, "invalid value '5-3' for --slides (the range"},
      {"text", {"--jobs", "2", "a"}, "unknown option '--jobs'"},
  };
  for (const auto& c : cases) {
    const std::string what = c.command + (" " + ::testing::PrintToString(c.args));
    try {
      if (std::string(c.command) == "text") {
        ParseTextOptions(c.args);
      } else {
        ParseConvertOptions(c.args);
      }
      // Reaching here means no error was thrown, which only rows with an empty message allow.
      EXPECT_STREQ(c.message, "") << what << ": accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << what << ": " << e.message;
      // A throw for a row that expects acceptance fails here.
      EXPECT_NE(*c.message, '\0') << what << ": " << e.message;
    }
  }
}

// The options a command's --help lists, and those its part of the manual
// page lists, are the same: "--out", "-j" and so on.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  -")) continue;
    // Searching from index 2 skips the indent, so the cut comes at the gap before the description.
    const std::string names = line.substr(0, line.find("  ", 2));
    std::istringstream words(names);
    for (std::string word; words >> word;) {
      if (word.back() == ',') word.pop_back();
      // A bare "--" or a placeholder is no name.
      const bool long_name = word.starts_with("--") && word.size() > 2 && std::isalpha(static_cast<unsigned char>(word[2]));
      const bool short_name = word.size() == 2 && word[0] == '-' && std::isalnum(static_cast<unsigned char>(word[1]));
      if (long_name || short_name) options.insert(word);
    }
  }
  return options;
}

// The options of the manual page's OPTIONS section, by the command their
// paragraph belongs to ("" for every command).
std::map<std::string, std::set<std::string>> ManualOptions(const std::string& page) {
  std::map<std::string, std::set<std::string>> options;
  std::istringstream lines(page);
  // Options met before any command's paragraph are kept under "?".
  std::string command = "?";
  bool in_options = false;
  bool heading = false;
  for (std::string line; std::getline(lines, line);) {
    // Every .SH heading ends or begins the OPTIONS section.
    if (line.starts_with(".SH")) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (line.starts_with(".BR convert")) command = "convert";
    if (line.starts_with(".BR text")) command = "text";
    if (line.starts_with("Every command takes")) command = "";
    if (line == ".B talvorin") command = "talvorin";
    // Only the line after a .TP is a paragraph heading, the one holding the names.
    if (line == ".TP") {
      heading = true;
      continue;
    }
    if (!heading) continue;
    heading = false;
    // "\-\-out", "\-0": the names of the paragraph's heading.
    for (std::size_t at = 0; (at = line.find("\\-", at)) != std::string::npos;) {
      // Each "\-" starts a name and a second one right after makes it long; later "\-" inside the
      // name, as in "\-\-dry\-run", become plain hyphens, giving "--dry-run".
      std::string name = "-";
      at += 2;
      if (line.compare(at, 2, "\\-") == 0) {
        name += "-";
        at += 2;
      }
      while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) ||
                                  line.compare(at, 2, "\\-") == 0)) {
        if (line[at] == '\\') {
          name += '-';
          at += 2;
        } else {
          name += line[at++];
        }
      }
      options[command].insert(name);
    }
  }
  return options;
}

TEST(CliUsage, TheManualPageListsTheOptionsOfEveryHelp) {
  // The manual page is read from the source tree, not from the build.
  std::ifstream file(std::string(TALVORIN_SOURCE_DIR) + "/resources/talvorin.1");
  ASSERT_TRUE(file) << "no manual page";
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto manual = ManualOptions(page);
  // `every` holds the options listed for all commands, which must be only -h and --help.
  const std::set<std::string> every = manual[""];
  EXPECT_EQ(every, (std::set<std::string>{"-h", "--help"}));
  // Each command's help must list exactly its own manual options plus the common ones. voices has
  // no options paragraph, so operator[] gives it an empty set and its help may list only -h and
  // --help.
  for (const char* command : {"convert", "text", "voices"}) {
    std::set<std::string> listed = manual[command];
    listed.insert(every.begin(), every.end());
    EXPECT_EQ(HelpOptions(RunTalvorin({command, "--help"}).out), listed) << command;
    // Each command has its paragraph in COMMANDS.
    EXPECT_NE(page.find(std::string(".TP\n.B ") + command + "\n"), std::string::npos) << command;
  }
  // A floor for convert, so a parse that finds almost nothing can't pass by matching an equally
  // empty help.
  EXPECT_GT(manual["convert"].size(), 15u);
  for (const char* section : {".SH EXIT STATUS", ".SH FILES", ".SH ENVIRONMENT", ".SH EXAMPLES"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  for (const char* status : {".B 0\n", ".B 1\n", ".B 2\n", ".B 3\n", ".B 128+"}) {
    EXPECT_NE(page.find(status), std::string::npos) << status;
  }
}

// Every option a command's --help lists is one its parser takes.
TEST(CliUsage, TheParsersTakeEveryOptionOfTheirHelp) {
  // The two commands whose help lists options of their own, each with its parser.
  const std::pair<const char*, std::function<void(const std::vector<std::string>&)>> commands[] = {
      {"convert", [](const std::vector<std::string>& args) { ParseConvertOptions(args); }},
      {"text", [](const std::vector<std::string>& args) { ParseTextOptions(args); }},
  };
  for (const auto& [command, parse] : commands) {
    const std::set<std::string> listed = HelpOptions(RunTalvorin({command, "--help"}).out);
    // More than five options, so an empty or misread help cannot pass.
    EXPECT_GT(listed.size(), 5u) << command;
    for (const std::string& option : listed) {
      // A value for an option that takes one, a file for one that does not.
      try {
        // With "1" and "a" after it, an option that takes a value takes "1", and one that doesn't
        // leaves "1" and "a" as paths; only an "unknown option" error counts against it.
        parse({option, "1", "a"});
      } catch (const UsageError& e) {
        EXPECT_EQ(e.message.find("unknown option"), std::string::npos) << command << " " << option << ": " << e.message;
      } catch (const HelpRequested&) {
        // Only the help options may ask for help.
        EXPECT_TRUE(option == "-h" || option == "--help") << command << " " << option;
      }
    }
  }
}

TEST(CliBinary, SamplesBesideTheProgramAreReadable) {
  // The build places Samples beside the executable; each has text.
  const std::string bin = testing::TalvorinBinary();
  // Samples is the folder beside the binary's own path.
  const std::string samples = bin.substr(0, bin.rfind('/')) + "/Samples";
  const std::string cmd = "'" + bin + "' text '" + samples + "/Welcome to Talvorin.pptx'";
  // Runs the built program through the shell with popen, single-quoting the paths, and reads its
  // standard output to the end.
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives the child's wait status, which is 0 only for a normal exit with status 0.
  EXPECT_EQ(::pclose(p), 0);
  // The sample deck's text must start the output.
  EXPECT_EQ(out.rfind("Welcome to Talvorin Talvorin turns your presentations", 0), 0u) << out;
}

}  // namespace
}  // namespace talvorin

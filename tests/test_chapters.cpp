// What a finished MP3 carries besides its audio, from real runs of
// `talvorin convert`: its tags, one chapter per slide with words, speaker
// notes inside their slide's chapter, and a header length that matches the
// audio also when the result was joined from several chunks.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include <taglib/mpegfile.h>

#include "audio/mp3_metadata.h"
#include "conversion/slide_chapters.h"
#include "conversion/transcript.h"
#include "support/make_pptx.h"
#include "support/test_paths.h"

namespace talvorin {
namespace {

using testing::Deck;
using testing::ReadFile;
using testing::TalvorinBinary;
using testing::TempDir;

constexpr std::uint32_t kRate = 22050;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs talvorin with `args`; its standard output goes to `out` when given.
int Talvorin(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::string command = Quote(TalvorinBinary());
  for (const std::string& a : args) command += " " + Quote(a);
  const int raw = std::system((command + " >" + Quote(out) + " 2>&1").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Milliseconds of audio a decoder gets out of `mp3` (mpg123, as a player would).
double DecodedMs(const TempDir& dir, const std::string& mp3) {
  const std::string wav = dir / "decoded.wav";
  const std::string command = "mpg123 -q -w " + Quote(wav) + " " + Quote(mp3);
  EXPECT_EQ(std::system(command.c_str()), 0);
  return (static_cast<double>(std::filesystem::file_size(wav)) - 44) / 2.0 * 1000.0 / kRate;
}

// The length a player reads from the header alone (Xing/Info frame, else
// the bit rate and the file size), without decoding.
double HeaderMs(const std::string& mp3) {
  TagLib::MPEG::File file(mp3.c_str(), true, TagLib::AudioProperties::Fast);
  return file.audioProperties()->lengthInMilliseconds();
}

// Chapters start at 0, each where the one before ends, each lasting, the
// last ending with the audio.
void ExpectContiguous(const std::vector<Mp3Chapter>& chapters, double audio_ms) {
  ASSERT_FALSE(chapters.empty());
  EXPECT_EQ(chapters.front().start_ms, 0u);
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    EXPECT_LT(chapters[i].start_ms, chapters[i].end_ms) << chapters[i].title;
    if (i > 0) {
      EXPECT_EQ(chapters[i].start_ms, chapters[i - 1].end_ms) << chapters[i].title;
    }
  }
  EXPECT_NEAR(chapters.back().end_ms, audio_ms, 500);
}

std::vector<std::string> Titles(const std::vector<Mp3Chapter>& chapters) {
  std::vector<std::string> titles;
  for (const Mp3Chapter& c : chapters) titles.push_back(c.title);
  return titles;
}

TEST(Chapters, TagsChapterPerSlideAndNotesInsideTheirSlide) {
  TempDir dir;
  const std::string deck = dir / "review.pptx";
  // An empty first slide: chapters are numbered by the slide's position,
  // and a slide without words has none.
  testing::WriteDeck(deck, Deck{"Quarterly Review",
                                "Ada Lovelace",
                                {{"", {}, ""},
                                 {"Opening\nRemarks", {"Good morning and welcome."}, ""},
                                 {"", {"The numbers went up this quarter."}, ""},
                                 {"Next Steps", {"We hire two engineers."},
                                  "Remember to thank the whole team for their hard work."}}});
  const std::string plain = dir / "plain";
  const std::string notes = dir / "notes";
  for (const std::string& out : {plain, notes}) {
    ASSERT_EQ(std::system(("mkdir " + Quote(out)).c_str()), 0);
    std::vector<std::string> args = {"convert", "--quiet", "--rate", "5", "--out", out, deck};
    if (out == notes) args.insert(args.begin() + 1, "--notes");
    ASSERT_EQ(Talvorin(args), 0);
  }

  const Mp3Metadata off = ReadMp3Metadata(plain + "/review.mp3");
  EXPECT_EQ(off.title, "Quarterly Review");
  EXPECT_EQ(off.artist, "Ada Lovelace");
  EXPECT_EQ(off.software.rfind("Talvorin ", 0), 0u) << off.software;
  // The default English voice: RHVoice's bdl where installed, else Flite's rms.
  ASSERT_EQ(Talvorin({"voices"}, dir / "voices.txt"), 0);
  const bool rhvoice = ReadFile(dir / "voices.txt").find("\trhvoice-bdl\t") != std::string::npos;
  EXPECT_NE(off.comment.find(rhvoice ? "[rhvoice-bdl]" : "[flite-rms]"), std::string::npos)
      << off.comment;
  EXPECT_NE(off.comment.find("rate: 5"), std::string::npos) << off.comment;
  const std::vector<std::string> titles = {"Opening Remarks", "Slide 3", "Next Steps"};
  EXPECT_EQ(Titles(off.chapters), titles);
  ExpectContiguous(off.chapters, DecodedMs(dir, plain + "/review.mp3"));

  // The notes lengthen only the chapter of their slide.
  const Mp3Metadata on = ReadMp3Metadata(notes + "/review.mp3");
  EXPECT_EQ(Titles(on.chapters), titles);
  ExpectContiguous(on.chapters, DecodedMs(dir, notes + "/review.mp3"));
  ASSERT_EQ(on.chapters.size(), 3u);
  ASSERT_EQ(off.chapters.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(on.chapters[i].start_ms, off.chapters[i].start_ms);
    EXPECT_EQ(on.chapters[i].end_ms, off.chapters[i].end_ms);
  }
  EXPECT_GT(on.chapters[2].end_ms, off.chapters[2].end_ms + 1500);

  // `talvorin text` shows the notes only when asked.
  const std::string without = dir / "without.txt";
  const std::string with = dir / "with.txt";
  ASSERT_EQ(Talvorin({"text", deck}, without), 0);
  ASSERT_EQ(Talvorin({"text", "--notes", deck}, with), 0);
  EXPECT_EQ(ReadFile(without).find("thank the whole team"), std::string::npos);
  EXPECT_NE(ReadFile(with).find("We hire two engineers. Remember to thank the whole team"),
            std::string::npos)
      << ReadFile(with);
}

TEST(Chapters, WithoutADocumentTitleTheFileNameIsTheTitle) {
  TempDir dir;
  for (const std::string& title : {std::string(), std::string("   ")}) {
    testing::WriteDeck(dir / "budget.2027.pptx", Deck{title, "", {{"", {"Hello there."}, ""}}});
    ASSERT_EQ(Talvorin({"convert", "--quiet", "--out", dir.path(), dir / "budget.2027.pptx"}), 0);
    const Mp3Metadata tags = ReadMp3Metadata(dir / "budget.2027.mp3");
    EXPECT_EQ(tags.title, "budget.2027");
    EXPECT_EQ(tags.artist, "");
    EXPECT_EQ(Titles(tags.chapters), std::vector<std::string>{"Slide 1"});
  }
}

// At the slowest rate a chunk holds at most 49 lines: 70 one-line boxes
// make two chunks, the second slide crossing from one into the other. The
// joined file's header length is its decoded length, and the chapters still
// cover the audio.
TEST(Chapters, TwoChunkResultHeaderLengthIsTheDecodedLength) {
  TempDir dir;
  std::vector<std::string> first, second;
  for (int i = 0; i < 30; ++i) first.push_back("one line " + std::to_string(i) + "\n");
  for (int i = 0; i < 40; ++i) second.push_back("another " + std::to_string(i) + "\n");
  testing::WriteDeck(dir / "long.pptx", Deck{"", "", {{"First", first, ""}, {"Second", second, ""}}});
  ASSERT_EQ(Talvorin({"convert", "--quiet", "--rate", "-10", "--out", dir.path(), dir / "long.pptx"}), 0);
  const std::string mp3 = dir / "long.mp3";
  const double decoded = DecodedMs(dir, mp3);
  EXPECT_NEAR(HeaderMs(mp3), decoded, 500);
  const Mp3Metadata tags = ReadMp3Metadata(mp3);
  EXPECT_EQ(Titles(tags.chapters), (std::vector<std::string>{"First", "Second"}));
  ExpectContiguous(tags.chapters, decoded);
  // Slide 1 speaks 30 of the 70 lines: its chapter takes a like share.
  const double share = tags.chapters[0].end_ms / decoded;
  EXPECT_GT(share, 0.3);
  EXPECT_LT(share, 0.55);
}

// The timing rule on its own, in samples at 1,000 Hz so that a sample is a
// millisecond: each encoded piece's audio begins after the coder delay, a chunk's
// first slide text goes on with the slide before, a slide without words or
// samples has no chapter, and the chapters tile the audio.
TEST(Chapters, SlideChaptersTable) {
  const std::uint64_t d = kEncoderDecoderDelay;
  struct Case {
    const char* name;
    std::vector<ChunkAudio> chunks;
    std::vector<std::string> titles;
    std::vector<Mp3Chapter> expected;
  } cases[] = {
      {"one chunk, three slides, the middle one silent",
       {{{{400, true}, {0, false}, {600, true}}, {{0, d + 1000 + 152}}}},
       {"Intro", "", "End"},
       {{"Intro", 0, d + 400}, {"End", d + 400, d + 1152}}},
      {"a slide crossing into the next chunk keeps one chapter",
       {{{{300, true}, {500, true}}, {{0, d + 800 + 100}}},
        {{{200, true}, {700, true}}, {{0, d + 900 + 50}}}},
       {"", "Long", ""},
       {{"Slide 1", 0, d + 300},
        {"Long", d + 300, (d + 900) + d + 200},
        {"Slide 3", (d + 900) + d + 200, (d + 900) + (d + 950)}}},
      {"a first slide without words gives no chapter at 0 of its own",
       {{{{0, false}, {500, true}}, {{0, d + 500 + 76}}}},
       {"", "Only"},
       {{"Only", 0, d + 576}}},
      {"a slide after a cut into encoded pieces starts in its own piece",
       {{{{800, true}, {200, true}}, {{0, d + 700 + 50}, {700, d + 300 + 60}}}},
       {"", ""},
       {{"Slide 1", 0, (d + 750) + d + 100}, {"Slide 2", (d + 750) + d + 100, (d + 750) + (d + 360)}}},
      {"nothing spoken, no chapters", {{{{0, false}}, {{0, 576}}}}, {""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Mp3Chapter> got = SlideChapters(c.chunks, c.titles, 1000);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].title, c.expected[i].title);
      EXPECT_EQ(got[i].start_ms, c.expected[i].start_ms) << got[i].title;
      EXPECT_EQ(got[i].end_ms, c.expected[i].end_ms) << got[i].title;
    }
  }
}

// Pauses are silence the program puts in, whatever the engine: between
// slides with --slide-pause, where a slide's text says [pause:N]. They
// lengthen the audio by exactly their length and move the chapters that
// follow them; the markers are not spoken.
TEST(Chapters, PausesLengthenTheAudioByTheirLengthAndMoveTheChaptersAfterThem) {
  const testing::ScopedTemp temp;
  TempDir dir;
  const auto deck = [&](const std::string& name, const std::string& marker) {
    testing::WriteDeck(dir / name,
                       Deck{"", "", {{"Opening", {"Good morning and welcome."}, ""},
                                     {"Middle", {"First part." + marker + " Second part."}, ""},
                                     {"Closing", {"Thank you."}, ""}}});
  };
  deck("short.pptx", " [pause:0.5]");
  deck("long.pptx", " [Pause: 2]");
  struct Result {
    double ms;
    std::vector<Mp3Chapter> chapters;
  };
  int runs = 0;
  const auto convert = [&](const std::string& name, const std::vector<std::string>& more) {
    const std::string out = dir / ("out" + std::to_string(++runs));
    EXPECT_EQ(std::system(("mkdir " + Quote(out)).c_str()), 0);
    std::vector<std::string> args = {"convert", "--quiet", "--out", out};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(dir / (name + ".pptx"));
    EXPECT_EQ(Talvorin(args), 0);
    const std::string mp3 = out + "/" + name + ".mp3";
    return Result{DecodedMs(dir, mp3), ReadMp3Metadata(mp3).chapters};
  };
  const Result plain = convert("short", {});
  // The work text holds the pause, not the marker.
  const std::string work = temp.base() + "/talvorin-" + std::to_string(::getuid());
  const std::string chunk = ReadFile(testing::OnlyRunFolder(work) + "/output001.txt");
  EXPECT_EQ(chunk.find("pause"), std::string::npos) << chunk;
  EXPECT_NE(chunk.find("\x1d" "500\x1d"), std::string::npos) << chunk;

  const Result longer = convert("long", {});
  const Result spaced = convert("short", {"--slide-pause", "2.25"});
  ASSERT_EQ(plain.chapters.size(), 3u);
  ASSERT_EQ(longer.chapters.size(), 3u);
  ASSERT_EQ(spaced.chapters.size(), 3u);
  // 1.5 s more inside the second slide: its chapter and the audio grow by that.
  EXPECT_NEAR(longer.ms - plain.ms, 1500, 50);
  EXPECT_EQ(longer.chapters[1].start_ms, plain.chapters[1].start_ms);
  EXPECT_NEAR(static_cast<double>(longer.chapters[2].start_ms) - plain.chapters[2].start_ms, 1500, 50);
  // 2.25 s after each slide but the last.
  EXPECT_NEAR(spaced.ms - plain.ms, 4500, 50);
  EXPECT_NEAR(static_cast<double>(spaced.chapters[1].start_ms) - plain.chapters[1].start_ms, 2250, 50);
  EXPECT_NEAR(static_cast<double>(spaced.chapters[2].start_ms) - plain.chapters[2].start_ms, 4500, 50);
  EXPECT_NEAR(static_cast<double>(spaced.chapters[2].end_ms) - plain.chapters[2].end_ms, 4500, 50);
}

// The three formats of a transcript, cue by cue.
TEST(Transcript, FormatsPlayersRead) {
  const std::vector<TranscriptCue> cues = {
      {"Opening", "Good morning.", 50, 1250},
      {"", "We begin --> now.", 1250, 3'661'001},
      {"Slide 2", "Thanks.", 3'700'000, 3'702'340},
  };
  EXPECT_EQ(TranscriptText(cues, TranscriptFormat::kVtt),
            "WEBVTT\n"
            "\n1. Opening\n00:00:00.050 --> 00:00:01.250\nGood morning.\n"
            "\n00:00:01.250 --> 01:01:01.001\nWe begin -> now.\n"
            "\n2. Slide 2\n01:01:40.000 --> 01:01:42.340\nThanks.\n");
  EXPECT_EQ(TranscriptText(cues, TranscriptFormat::kSrt),
            "1\n00:00:00,050 --> 00:00:01,250\n[Opening]\nGood morning.\n"
            "\n2\n00:00:01,250 --> 01:01:01,001\nWe begin -> now.\n"
            "\n3\n01:01:40,000 --> 01:01:42,340\n[Slide 2]\nThanks.\n");
  EXPECT_EQ(TranscriptText(cues, TranscriptFormat::kLrc, "Review", "Ada"),
            "[ti:Review]\n[ar:Ada]\n[00:00.05]Opening\n[00:00.05]Good morning.\n"
            "[00:01.25]We begin -> now.\n[61:40.00]Slide 2\n[61:40.00]Thanks.\n");
  EXPECT_EQ(TranscriptText(cues, TranscriptFormat::kNone), "");
  EXPECT_EQ(TranscriptPath("/out/talk.v2.mp3", TranscriptFormat::kSrt), "/out/talk.v2.srt");
}

// A transcript beside the result: a cue a sentence as spoken, the slide
// titles as headings, each slide's first cue where its chapter starts and
// the last ending with the audio, also when the result is joined from
// several chunks; a pause is no cue.
TEST(Transcript, CuesKeepTimeWithTheChapters) {
  const testing::ScopedTemp temp;
  TempDir dir;
  // At rate -10 a chunk holds at most 49 lines: the third slide starts a
  // second chunk.
  std::string many;
  for (int i = 0; i < 52; ++i) many += "Point " + std::to_string(i + 1) + " is made.\n";
  testing::WriteDeck(dir / "talk.pptx",
                     Deck{"Review", "Ada", {{"Opening", {"Good morning. [pause:1] Welcome back."}, ""},
                                            {"", {"The numbers went up."}, ""},
                                            {"Details", {many}, ""},
                                            {"Closing", {"Thank you."}, ""}}});
  ASSERT_EQ(Talvorin({"convert", "--quiet", "--rate", "-10", "--transcript", "vtt", "--out",
                      dir.path(), dir / "talk.pptx"}),
            0);
  const std::string work = temp.base() + "/talvorin-" + std::to_string(::getuid());
  EXPECT_TRUE(std::filesystem::exists(testing::OnlyRunFolder(work) + "/output002.txt"));
  const Mp3Metadata metadata = ReadMp3Metadata(dir / "talk.mp3");
  ASSERT_EQ(Titles(metadata.chapters),
            (std::vector<std::string>{"Opening", "Slide 2", "Details", "Closing"}));
  EXPECT_NE(metadata.made_with.find("transcript=vtt"), std::string::npos) << metadata.made_with;
  const double audio_ms = DecodedMs(dir, dir / "talk.mp3");

  // The cues: identifier (heading) lines, time lines, text lines.
  const std::string vtt = ReadFile(dir / "talk.vtt");
  ASSERT_EQ(vtt.rfind("WEBVTT\n", 0), 0u) << vtt;
  struct Cue {
    std::string heading;
    double start_ms = 0;
    double end_ms = 0;
    std::string text;
  };
  std::vector<Cue> cues;
  std::istringstream lines(vtt.substr(7));
  std::string heading;
  const auto ms = [](const std::string& clock) {
    return ((std::stoi(clock.substr(0, 2)) * 60 + std::stoi(clock.substr(3, 2))) * 60 +
            std::stoi(clock.substr(6, 2))) * 1000.0 + std::stoi(clock.substr(9, 3));
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line.find(" --> ") == 12) {
      Cue cue{heading, ms(line.substr(0, 12)), ms(line.substr(17, 12)), {}};
      std::getline(lines, cue.text);
      cues.push_back(cue);
      heading.clear();
    } else {
      heading = line;
    }
  }
  ASSERT_GT(cues.size(), 50u);
  // A slide's title is spoken with its first sentence.
  EXPECT_EQ(cues.front().text, "Opening good morning.");
  EXPECT_EQ(cues[1].text, "Welcome back.");
  // The pause lies between the two cues.
  EXPECT_GE(cues[1].start_ms - cues[0].end_ms, 1000);
  EXPECT_EQ(cues.back().text, "Closing thank you.");
  std::vector<std::string> headings;
  std::size_t chapter = 0;
  for (const Cue& cue : cues) {
    EXPECT_LE(cue.start_ms, cue.end_ms) << cue.text;
    if (cue.heading.empty()) continue;
    headings.push_back(cue.heading);
    ASSERT_LT(chapter, metadata.chapters.size());
    EXPECT_NEAR(cue.start_ms, metadata.chapters[chapter].start_ms, 100) << cue.heading;
    ++chapter;
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"1. Opening", "2. Slide 2", "3. Details", "4. Closing"}));
  EXPECT_NEAR(cues.back().end_ms, audio_ms, 500);

  // --update makes a result again when its transcript is missing.
  const std::vector<std::string> update = {"convert", "--quiet", "--update", "--rate", "-10",
                                           "--transcript", "vtt", "--report", "-", "--out",
                                           dir.path(), dir / "talk.pptx"};
  ASSERT_EQ(Talvorin(update, dir / "kept.jsonl"), 0);
  EXPECT_NE(ReadFile(dir / "kept.jsonl").find("\"status\":\"skipped\""), std::string::npos);
  std::filesystem::remove(dir / "talk.vtt");
  ASSERT_EQ(Talvorin(update, dir / "made.jsonl"), 0);
  EXPECT_NE(ReadFile(dir / "made.jsonl").find("\"status\":\"converted\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "talk.vtt"));

  // The other formats, from the same speech.
  for (const char* format : {"srt", "lrc"}) {
    ASSERT_EQ(Talvorin({"convert", "--quiet", "--rate", "-10", "--transcript", format, "--out",
                        dir.path(), dir / "talk.pptx"}),
              0);
    const std::string text = ReadFile(dir / (std::string("talk.") + format));
    EXPECT_NE(text.find(std::string(format) == "srt" ? "[Closing]\nClosing thank you.\n" : "]Closing\n["),
              std::string::npos)
        << text;
  }
}

// A result and its transcript are put in place together or not at all:
// where either cannot take its name (here a folder stands there), the
// other stays as it was before, and nothing else is left.
TEST(Transcript, AResultAndItsTranscriptArePlacedTogetherOrNotAtAll) {
  const testing::ScopedTemp temp;
  TempDir dir;
  testing::WriteDeck(dir / "talk.pptx", {"", "", {{"", {"Hello there."}, ""}}});
  for (const char* blocked : {"talk.mp3", "talk.vtt"}) {
    SCOPED_TRACE(blocked);
    const std::string out = dir / (std::string("out-") + blocked);
    std::filesystem::create_directory(out);
    const std::string other = std::string(blocked) == "talk.mp3" ? "talk.vtt" : "talk.mp3";
    std::filesystem::create_directory(out + "/" + blocked);
    testing::WriteFile(out + "/" + other, "the earlier one");
    EXPECT_NE(Talvorin({"convert", "--quiet", "--transcript", "vtt", "--report", "-", "--out",
                        out, dir / "talk.pptx"},
                       dir / "report.jsonl"),
              0);
    EXPECT_NE(ReadFile(dir / "report.jsonl").find("\"status\":\"failed\""), std::string::npos)
        << ReadFile(dir / "report.jsonl");
    EXPECT_EQ(ReadFile(out + "/" + other), "the earlier one");
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
      names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"talk.mp3", "talk.vtt"}));
  }
}

// Half an hour of audio (mostly pauses, which cost little to make; a
// presentation's pauses give at most that much): the last cue still ends
// with the audio, as every time comes from samples counted.
TEST(Transcript, TheLastCueOfHalfAnHourEndsWithTheAudio) {
  const testing::ScopedTemp temp;
  TempDir dir;
  std::vector<testing::DeckSlide> slides;
  for (int n = 1; n <= 120; ++n) {
    slides.push_back({"", {"[pause:10][pause:5]Point " + std::to_string(n) + " is made."}, ""});
  }
  testing::WriteDeck(dir / "long.pptx", Deck{"", "", slides});
  ASSERT_EQ(Talvorin({"convert", "--quiet", "--rate", "10", "--transcript", "srt", "--out",
                      dir.path(), dir / "long.pptx"}),
            0);
  const double audio_ms = DecodedMs(dir, dir / "long.mp3");
  EXPECT_GT(audio_ms, 1800 * 1000.0);
  const std::string srt = ReadFile(dir / "long.srt");
  const std::size_t last = srt.rfind(" --> ");
  ASSERT_NE(last, std::string::npos) << srt;
  const std::string clock = srt.substr(last + 5, 12);  // hh:mm:ss,mmm
  const double end_ms = ((std::stoi(clock.substr(0, 2)) * 60 + std::stoi(clock.substr(3, 2))) * 60 +
                         std::stoi(clock.substr(6, 2))) * 1000.0 + std::stoi(clock.substr(9, 3));
  EXPECT_NEAR(end_ms, audio_ms, 500) << clock;
  EXPECT_NE(srt.find("\n120\n"), std::string::npos) << "one cue a slide";
}

}  // namespace
}  // namespace talvorin

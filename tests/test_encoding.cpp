// MP3 encoding with the LAME encoder, the join of chunk MP3 files through a
// generated /bin/sh script, chunk names, and the pending-output guard that
// keeps an earlier result until a new one is complete.
#include "pipeline/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pipeline/child_process.h"
#include "pipeline/process_runner.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/error.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

using testing::FakeUi;
using testing::OnPath;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteFile;

// Names of the entries of a folder.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

void AppendLE(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 22,050 Hz 16-bit mono PCM WAV file holding a 440 Hz sine.
std::string SineWav(int milliseconds) {
  const std::uint32_t rate = 22050;
  const std::uint32_t samples = rate * static_cast<std::uint32_t>(milliseconds) / 1000;
  std::string data;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const double v = 0.5 * std::sin(2 * M_PI * 440.0 * i / rate);
    AppendLE(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)), 2);
  }
  std::string wav = "RIFF";
  AppendLE(wav, 36 + static_cast<std::uint32_t>(data.size()), 4);
  wav += "WAVEfmt ";
  AppendLE(wav, 16, 4);            // fmt chunk size
  AppendLE(wav, 1, 2);             // PCM
  AppendLE(wav, 1, 2);             // mono
  AppendLE(wav, rate, 4);          // sample rate
  AppendLE(wav, rate * 2, 4);      // byte rate
  AppendLE(wav, 2, 2);             // block align
  AppendLE(wav, 16, 2);            // bits per sample
  wav += "data";
  AppendLE(wav, static_cast<std::uint32_t>(data.size()), 4);
  return wav + data;
}

// True when the bytes start like an MP3 stream: an ID3 tag or a frame sync.
bool LooksLikeMp3(const std::string& bytes) {
  if (bytes.rfind("ID3", 0) == 0) return true;
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0;
}

// --- Chunk names ----------------------------------------------------------------

TEST(ChunkNames, NumberTextHasAtLeastThreeDigits) {
  const struct {
    int chunk;
    const char* expected;
  } cases[] = {{0, "000"},     {1, "001"},       {12, "012"},    {999, "999"},
               {1000, "1000"}, {32767, "32767"}, {-1, "-001"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(ChunkNumberText(c.chunk), c.expected) << c.chunk;
}

TEST(ChunkNames, PathsInTheWorkFolder) {
  EXPECT_EQ(ChunkPath("/tmp/w", 1, ".txt"), "/tmp/w/output001.txt");
  EXPECT_EQ(ChunkPath("/tmp/w x", 12, ".mp3"), "/tmp/w x/output012.mp3");
  EXPECT_EQ(ChunkPath("/tmp/w", 1000, ".wav"), "/tmp/w/output1000.wav");
  EXPECT_EQ(JoinScriptPath("/tmp/w"), "/tmp/w/JoinMP3.sh");
  EXPECT_EQ(JoinScriptArgv("/tmp/w/JoinMP3.sh"),
            (std::vector<std::string>{"/bin/sh", "/tmp/w/JoinMP3.sh"}));
  EXPECT_EQ(JoinScriptArgv("-w/JoinMP3.sh"),
            (std::vector<std::string>{"/bin/sh", "./-w/JoinMP3.sh"}));
}

// --- Quoting and the join line ------------------------------------------------------

TEST(ShellQuoteTest, SingleQuotesAndEscapedQuote) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"with space", "'with space'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$HOME `id` \"q\" \\n", "'$HOME `id` \"q\" \\n'"},
      {"line\nbreak", "'line\nbreak'"},
      {"-dash", "'-dash'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.text), c.expected) << c.text;
}

TEST(JoinLine, ListsEveryChunkInOrderAndNamesTheOutputLast) {
  EXPECT_EQ(JoinCommandLine("/tmp/w x", 2, "/out/it's.mp3"),
            "cat -- '/tmp/w x/output001.mp3' '/tmp/w x/output002.mp3' > '/out/it'\\''s.mp3'");
  const std::string three = JoinCommandLine("/w", 3, "/o.mp3");
  EXPECT_EQ(three, "cat -- '/w/output001.mp3' '/w/output002.mp3' '/w/output003.mp3' > '/o.mp3'");
  EXPECT_EQ(JoinCommandLine("/w", 1, "/o.mp3"), "cat -- '/w/output001.mp3' > '/o.mp3'");
  EXPECT_THROW(JoinCommandLine("/w", 0, "/o.mp3"), Error);
}

TEST(JoinScript, IsTheLineWithALineFeedOnlyAndReplacesAnEarlierScript) {
  TempDir dir;
  const std::string script = JoinScriptPath(dir.path());
  WriteFile(script, "an earlier, longer script that must not survive\r\n");
  const std::string line = JoinCommandLine(dir.path(), 2, dir / "caf\xC3\xA9 \xE2\x82\xAC.mp3");
  WriteJoinScript(script, line);
  // The bytes as given (UTF-8 stays UTF-8), one LF, no CR.
  EXPECT_EQ(ReadFile(script), line + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Runs the join the way the conversion run does, from a private current
// folder so that anything a mis-quoted name might create is seen.
class JoinRun : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(cwd_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  // Writes chunks 1..n with distinct bytes (NUL, CR LF and high bytes
  // included) and returns their concatenation.
  static std::string WriteChunks(const std::string& work, int n) {
    std::string all;
    for (int j = 1; j <= n; ++j) {
      std::string bytes = "chunk" + std::to_string(j) + std::string("\0\r\n\xFF\xFB", 5);
      bytes += std::string(static_cast<std::size_t>(j * 100), static_cast<char>('a' + j));
      WriteFile(ChunkPath(work, j, ".mp3"), bytes);
      all += bytes;
    }
    return all;
  }

  static std::int32_t RunJoin(FakeUi& ui, const std::string& work, int n,
                              const std::string& output) {
    const std::string script = JoinScriptPath(work);
    WriteJoinScript(script, JoinCommandLine(work, n, output));
    std::int32_t start = ui.ProgressValue(), files = 1;
    return RunAndWaitProgress(ui, &ui, JoinScriptArgv(script), kWindowHidden, ui.ProgressText(),
                              start, files);
  }

  TempDir cwd_;
  std::filesystem::path old_cwd_;
};

TEST_F(JoinRun, OutputIsTheChunksInOrderWhateverTheNames) {
  const std::string names[] = {
      "plain.mp3",
      "with space.mp3",
      "it's.mp3",
      "''.mp3",
      "say \"hi\".mp3",
      "$HOME.mp3",
      "`touch injected`.mp3",
      "$(touch injected).mp3",
      "a;touch injected;.mp3",
      "line\nbreak.mp3",
      "trailing\\",
      "-leading dash.mp3",
      "caf\xC3\xA9 \xE2\x82\xAC.mp3",
      "*.mp3",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TempDir root;
    const std::string work = root / "work 'dir' $x";
    const std::string out_dir = root / "out \"dir\"";
    ASSERT_TRUE(std::filesystem::create_directory(work));
    ASSERT_TRUE(std::filesystem::create_directory(out_dir));
    const std::string expected = WriteChunks(work, 3);
    FakeUi ui;
    EXPECT_EQ(RunJoin(ui, work, 3, out_dir + "/" + name), 0);
    EXPECT_EQ(ReadFile(out_dir + "/" + name), expected);
    EXPECT_EQ(Entries(out_dir), std::set<std::string>{name});
    EXPECT_EQ(Entries(work), (std::set<std::string>{"output001.mp3", "output002.mp3",
                                                    "output003.mp3", "JoinMP3.sh"}));
    EXPECT_TRUE(Entries(cwd_.path()).empty());
    EXPECT_EQ(ui.progress_texts, std::vector<std::string>{"Progress Bar"});
  }
}

TEST_F(JoinRun, PathsBeginningWithADashAreFilesNotOptions) {
  // A relative work folder whose paths start with '-'.
  ASSERT_TRUE(std::filesystem::create_directory("-n"));
  const std::string expected = WriteChunks("-n", 2);
  FakeUi ui;
  EXPECT_EQ(RunJoin(ui, "-n", 2, "-E.mp3"), 0);
  EXPECT_EQ(ReadFile("-E.mp3"), expected);
  EXPECT_EQ(Entries(cwd_.path()), (std::set<std::string>{"-n", "-E.mp3"}));
}

TEST_F(JoinRun, ReplacesAnEarlierOutput) {
  TempDir root;
  const std::string expected = WriteChunks(root.path(), 2);
  const std::string out = root / "talk.mp3";
  WriteFile(out, std::string(10000, 'x'));
  FakeUi ui;
  EXPECT_EQ(RunJoin(ui, root.path(), 2, out), 0);
  EXPECT_EQ(ReadFile(out), expected);
}

TEST_F(JoinRun, MissingChunkIsReportedByTheExitStatus) {
  TempDir root;
  WriteChunks(root.path(), 3);
  const std::string chunk1 = ReadFile(ChunkPath(root.path(), 1, ".mp3"));
  const std::string chunk3 = ReadFile(ChunkPath(root.path(), 3, ".mp3"));
  std::filesystem::remove(ChunkPath(root.path(), 2, ".mp3"));
  FakeUi ui;
  // cat still copies the others, but ends with status 1: a caller that
  // writes into a PendingOutput can refuse to commit.
  EXPECT_EQ(RunJoin(ui, root.path(), 3, root / "talk.mp3"), 1);
  EXPECT_EQ(ReadFile(root / "talk.mp3"), chunk1 + chunk3);
}

// --- Finding the encoder -----------------------------------------------------------

// The encoder is the first `lame` on PATH that may be run, by its absolute
// path; one that may not be run is named with the reason when there is no
// other.
TEST(FindEncoderTest, FirstRunnableLameOnPathByItsAbsolutePath) {
  TempDir root;
  for (const char* dir : {"runnable", "second", "not-runnable", "none", "cwd"}) {
    std::filesystem::create_directory(root / dir);
  }
  WriteScript(root / "runnable/lame", "exit 0");
  WriteScript(root / "second/lame", "exit 0");
  WriteFile(root / "not-runnable/lame", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((root / "not-runnable/lame").c_str(), 0644), 0);
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(root / "cwd");
  const struct {
    const char* what;
    std::string path;
    std::string found;  // empty: refused
    std::string reason;
  } cases[] = {
      {"first of two", root / "runnable:" + root / "second", root / "runnable/lame", ""},
      {"one that may not be run is passed over",
       root / "not-runnable:" + root / "second", root / "second/lame", ""},
      {"a relative entry is taken from the current folder", "../runnable",
       root / "cwd/../runnable/lame", ""},
      {"an empty entry is not the current folder", ":" + root / "none", "",
       "no 'lame' program was found on PATH"},
      {"none at all", root / "none", "", "no 'lame' program was found on PATH"},
      {"only one that may not be run", root / "none:" + root / "not-runnable", "",
       "Cannot run the MP3 encoder '" + root / "not-runnable/lame" + "': Permission denied"},
  };
  WriteScript(root / "cwd/lame", "exit 0");  // never found through the empty entry
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv path("PATH", c.path.c_str());
    if (!c.found.empty()) {
      EXPECT_EQ(FindEncoder(), c.found);
      continue;
    }
    try {
      const std::string found = FindEncoder();
      ADD_FAILURE() << "found " << found;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  std::filesystem::current_path(old_cwd);
}

// --- WAVToMP3 -------------------------------------------------------------------

class Encode : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = WorkFolder();
    ui_.files.Append("/talks/deck.pptx");
    ui_.files.Append("/talks/other.pptx");
    state_ = RunState{true, 5, 1};
    encoder_.path = bin_ / "lame";
  }

  ScopedTemp temp_;
  TempDir bin_;  // where the stand-in encoders are installed
  std::string work_;
  Encoder encoder_;
  FakeUi ui_;
  RunState state_;
};

TEST_F(Encode, RealLameMakesADecodableMp3) {
  ASSERT_TRUE(OnPath("lame")) << "lame is not installed";
  encoder_.path = FindEncoder();
  TempDir out;
  const std::string wav = ChunkPath(work_, 1, ".wav");
  WriteFile(wav, SineWav(300));
  const std::string mp3 = out / "my talk's \"final\".mp3";

  EXPECT_TRUE(WAVToMP3(ui_, state_, encoder_, wav, mp3));
  EXPECT_TRUE(ui_.messages.empty());
  const std::string bytes = ReadFile(mp3);
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(LooksLikeMp3(bytes));
  // Every poll raised the tick and wrote the file progress text.
  ASSERT_GE(ui_.progress_texts.size(), 1u);
  EXPECT_EQ(ui_.progress_texts.front(), FileProgressText(1, 2, 6));
  EXPECT_EQ(state_.progress_tick, 5 + static_cast<int>(ui_.progress_texts.size()));

  if (OnPath("mpg123")) {
    // Decodes back to at least the samples that went in.
    const std::string decoded = out / "decoded.wav";
    RunState scratch;
    EXPECT_EQ(RunAndWait(ui_, scratch, {"mpg123", "-q", "-w", decoded, mp3}, kWindowHidden), 0);
    EXPECT_GE(ReadFile(decoded).size(), 44u + 22050u * 2 * 300 / 1000);
  }
}

TEST_F(Encode, ResultFollowsTheEncoder) {
  TempDir out;
  const std::string wav = work_ + "/output001.wav";
  WriteFile(wav, SineWav(10));
  const struct {
    const char* what;
    const char* script;  // nullptr: no encoder where it was found
    bool expected;
    bool writes;  // whether the encoder leaves a file behind
    const char* reported;  // the reason told, when the encoder cannot start
  } cases[] = {
      {"fails", "exit 1", false, false, nullptr},
      {"fails after writing", "printf partial > \"$3\"; exit 2", false, true, nullptr},
      {"succeeds without output", "exit 0", false, false, nullptr},
      {"succeeds with empty output", ": > \"$3\"", false, true, nullptr},
      {"killed", "kill -KILL $$", false, false, nullptr},
      {"removed since it was found", nullptr, false, false, "No such file or directory"},
      {"succeeds", "printf mp3 > \"$3\"", true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUi ui;
    ui.files = ui_.files;
    Encoder encoder{encoder_.path};
    std::filesystem::remove(encoder.path);
    if (c.script != nullptr) WriteScript(encoder.path, c.script);
    const std::string mp3 = out / (std::string(c.what) + ".mp3");
    EXPECT_EQ(WAVToMP3(ui, state_, encoder, wav, mp3), c.expected);
    EXPECT_EQ(std::filesystem::exists(mp3), c.writes);
    EXPECT_EQ(encoder.failed_to_start, c.reported != nullptr);
    if (c.reported == nullptr) {
      EXPECT_TRUE(ui.messages.empty());  // an encoder failure is no application error
      continue;
    }
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].text.find("Cannot start the MP3 encoder '" + encoder.path + "': " +
                                       c.reported),
              std::string::npos)
        << ui.messages[0].text;
    EXPECT_NE(ui.messages[0].text.find(std::string(kWavToMp3Location) + " at line 106"),
              std::string::npos);
  }
}

TEST_F(Encode, EncoderGetsHyphenHAndBothPathsAsSeparateArguments) {
  TempDir out;
  WriteScript(encoder_.path, "printf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/args\"");
  const std::string wav = out / "in 'a' \"b\" $x.wav";
  const std::string mp3 = out / "-out; rm -rf x.mp3";
  WAVToMP3(ui_, state_, encoder_, wav, mp3);
  EXPECT_EQ(ReadFile(bin_ / "args"), encoder_.path + "\n-h\n" + wav + "\n" + mp3 + "\n");
}

TEST_F(Encode, NoEncoderIsReportedAtStepOneHundred) {
  TempDir other;
  for (Encoder encoder : {Encoder{}, Encoder{encoder_.path, true}}) {
    FakeUi ui;
    EXPECT_FALSE(WAVToMP3(ui, state_, encoder, other / "in.wav", other / "out.mp3"));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "Application Error");
    EXPECT_NE(ui.messages[0].text.find("\r\nin Tessaly2021/08/31.Speak.WAVToMP3 at line 100\r\r"),
              std::string::npos)
        << ui.messages[0].text;
    EXPECT_TRUE(ui.progress_texts.empty());  // nothing was started
  }
}

// --- PendingOutput ----------------------------------------------------------------

TEST(PendingOutputTest, CommitReplacesTheEarlierFile) {
  TempDir dir;
  const std::string final_path = dir / "talk.mp3";
  WriteFile(final_path, "earlier");
  std::string temp;
  {
    PendingOutput out(final_path);
    temp = out.temp_path();
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), std::filesystem::path(dir.path()));
    const std::string name = std::filesystem::path(temp).filename().string();
    EXPECT_TRUE(name.starts_with(".talk.mp3.talvorin-")) << name;
    EXPECT_TRUE(name.ends_with(".mp3")) << name;
    EXPECT_EQ(name.size(), std::string(".talk.mp3.talvorin-XXXXXX.mp3").size());
    EXPECT_TRUE(std::filesystem::exists(temp));
    WriteFile(temp, "new result");
    EXPECT_EQ(ReadFile(final_path), "earlier");
    out.Commit();
    EXPECT_TRUE(out.committed());
  }
  EXPECT_EQ(ReadFile(final_path), "new result");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.mp3"});
}

TEST(PendingOutputTest, WithoutCommitTheEarlierFileStaysAndTheTempGoes) {
  const struct {
    const char* what;
    bool earlier;
  } cases[] = {{"earlier file", true}, {"no earlier file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string final_path = dir / "talk.mp3";
    if (c.earlier) WriteFile(final_path, "earlier");
    {
      PendingOutput out(final_path);
      WriteFile(out.temp_path(), "half a result");
    }
    if (c.earlier) {
      EXPECT_EQ(ReadFile(final_path), "earlier");
      EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.mp3"});
    } else {
      EXPECT_TRUE(Entries(dir.path()).empty());
    }
  }
}

// A result name too long for the file system is refused before any work,
// not at the final rename.
TEST(PendingOutputTest, ANameTooLongIsRefusedAtOnce) {
  TempDir dir;
  const std::string final_path = dir / (std::string(252, 'x') + ".mp3");
  try {
    PendingOutput out(final_path);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("File name too long"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(PendingOutputTest, FailedEncodeKeepsTheEarlierResult) {
  ScopedTemp temp;
  const std::string work = WorkFolder();
  TempDir bin;
  WriteScript(bin / "lame", "printf partial > \"$3\"; exit 1");
  Encoder encoder{bin / "lame"};
  TempDir dir;
  const std::string final_path = dir / "talk.mp3";
  WriteFile(final_path, "earlier");
  FakeUi ui;
  RunState state;
  {
    PendingOutput out(final_path);
    if (WAVToMP3(ui, state, encoder, work + "/output001.wav", out.temp_path())) out.Commit();
  }
  EXPECT_EQ(ReadFile(final_path), "earlier");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.mp3"});
}

TEST(PendingOutputTest, TempNamesAreUniqueAndFileModeIsAsForANewFile) {
  TempDir dir;
  const std::string final_path = dir / "talk.mp3";
  PendingOutput a(final_path), b(final_path);
  EXPECT_NE(a.temp_path(), b.temp_path());
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(a.temp_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(PendingOutputTest, FailuresRaiseAndTouchNothing) {
  TempDir dir;
  EXPECT_THROW(PendingOutput(dir / "missing/talk.mp3"), Error);
  // A folder in the way of the final name: Commit fails, the temp goes.
  const std::string final_path = dir / "talk.mp3";
  ASSERT_TRUE(std::filesystem::create_directory(final_path));
  WriteFile(final_path + "/inside", "kept");
  {
    PendingOutput out(final_path);
    EXPECT_THROW(out.Commit(), Error);
    EXPECT_FALSE(out.committed());
  }
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.mp3"});
  EXPECT_EQ(ReadFile(final_path + "/inside"), "kept");
}

}  // namespace
}  // namespace talvorin

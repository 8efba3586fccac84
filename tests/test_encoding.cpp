// MP3 encoding with the LAME encoder through descriptors, the in-process
// join of chunk MP3 files, chunk names, and the pending output that is
// written only through its own descriptor and keeps an earlier result until
// a new one is complete.
#include "audio/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "process/child_process.h"
#include "process/process_runner.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/error.h"
#include "util/files.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

using testing::ChunkPath;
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
}

// --- The join -------------------------------------------------------------------

class Join : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = root_ / "work 'dir' $x";
    ASSERT_TRUE(std::filesystem::create_directory(work_));
    folder_ = Fd(::open(work_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(folder_.get(), 0);
  }

  // Writes chunks 1..n with distinct bytes (NUL, CR LF and high bytes
  // included) and returns them.
  std::vector<std::string> WriteChunks(int n) {
    std::vector<std::string> chunks;
    for (int j = 1; j <= n; ++j) {
      std::string bytes = "chunk" + std::to_string(j) + std::string("\0\r\n\xFF\xFB", 5);
      bytes += std::string(static_cast<std::size_t>(j * 100000), static_cast<char>('a' + j));
      WriteFile(ChunkPath(work_, j, ".mp3"), bytes);
      chunks.push_back(bytes);
    }
    return chunks;
  }

  TempDir root_;
  std::string work_;
  Fd folder_{-1};
};

// The chunks are appended byte for byte in order to the result's descriptor;
// a chunk that is missing, or whose name is a planted link, is left out and
// makes the join fail, the others still being appended.
TEST_F(Join, AppendsTheChunksInOrderAndFailsForAMissingOne) {
  const std::vector<std::string> chunks = WriteChunks(3);
  TempDir elsewhere;
  WriteFile(elsewhere / "secret", "not to be read");
  const struct {
    const char* what;
    std::function<void()> spoil;  // of chunk 2
    bool complete;
  } cases[] = {
      {"all there", [] {}, true},
      {"second missing", [&] { std::filesystem::remove(ChunkPath(work_, 2, ".mp3")); }, false},
      {"second a link",
       [&] {
         std::filesystem::remove(ChunkPath(work_, 2, ".mp3"));
         std::filesystem::create_symlink(elsewhere / "secret", ChunkPath(work_, 2, ".mp3"));
       },
       false},
      {"second a fifo",
       [&] {
         std::filesystem::remove(ChunkPath(work_, 2, ".mp3"));
         ::mkfifo(ChunkPath(work_, 2, ".mp3").c_str(), 0600);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteChunks(3);
    c.spoil();
    PendingOutput out(root_ / "talk.mp3");
    EXPECT_EQ(AppendChunkFiles(FolderRef{folder_.get(), work_}, 3, out.fd(), out.final_path()),
              c.complete);
    out.Commit();
    EXPECT_EQ(ReadFile(root_ / "talk.mp3"),
              chunks[0] + (c.complete ? chunks[1] : std::string()) + chunks[2]);
  }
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
    encoder_.path = bin_ / "lame";
  }

  // A hook for the encoder's wait that counts its passes in passes_.
  EachPass CountPasses() {
    return [this] { ++passes_; };
  }

  ScopedTemp temp_;
  TempDir bin_;  // where the stand-in encoders are installed
  std::string work_;
  Encoder encoder_;
  FakeUi ui_;  // the notices
  int passes_ = 0;
};

TEST_F(Encode, RealLameMakesADecodableMp3) {
  ASSERT_TRUE(OnPath("lame")) << "lame is not installed";
  encoder_.path = FindEncoder();
  TempDir out;
  const std::string wav = ChunkPath(work_, 1, ".wav");
  WriteFile(wav, SineWav(300));
  const std::string mp3 = out / "my talk's \"final\".mp3";

  {
    PendingOutput result(mp3);
    const Fd wav_fd(::open(wav.c_str(), O_RDONLY));
    EXPECT_TRUE(WAVToMP3(ui_, encoder_, wav_fd.get(), result.fd(), nullptr, CountPasses()));
    result.Commit();
  }
  EXPECT_TRUE(ui_.messages.empty());
  const std::string bytes = ReadFile(mp3);
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(LooksLikeMp3(bytes));
  // The same bytes as the encoder writes into a file of its own naming.
  const std::string direct = out / "direct.mp3";
  ASSERT_EQ(RunAndWait({encoder_.path, "-h", wav, direct}).Status(), 0);
  EXPECT_EQ(bytes, ReadFile(direct));
  // The wait called the hook after each of its passes, at least one.
  EXPECT_GE(passes_, 1);

  if (OnPath("mpg123")) {
    // Decodes back to at least the samples that went in.
    const std::string decoded = out / "decoded.wav";
    EXPECT_EQ(RunAndWait({"mpg123", "-q", "-w", decoded, mp3}).Status(), 0);
    EXPECT_GE(ReadFile(decoded).size(), 44u + 22050u * 2 * 300 / 1000);
  }
}

TEST_F(Encode, ResultFollowsTheEncoder) {
  const std::string wav = work_ + "/output001.wav";
  WriteFile(wav, SineWav(10));
  const struct {
    const char* what;
    const char* script;  // nullptr: no encoder where it was found
    bool expected;
    const char* reported;  // the reason told, when the encoder cannot start
  } cases[] = {
      {"fails", "exit 1", false, nullptr},
      {"fails after writing", "printf partial; exit 2", false, nullptr},
      {"succeeds without output", "exit 0", false, nullptr},
      {"killed", "kill -KILL $$", false, nullptr},
      {"removed since it was found", nullptr, false, "No such file or directory"},
      {"succeeds", "cat", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeUi ui;
    int passes = 0;
    Encoder encoder{encoder_.path};
    std::filesystem::remove(encoder.path);
    if (c.script != nullptr) WriteScript(encoder.path, c.script);
    TempDir out;
    const Fd wav_fd(::open(wav.c_str(), O_RDONLY));
    const Fd mp3_fd(::open((out / "out.mp3").c_str(), O_RDWR | O_CREAT, 0600));
    EXPECT_EQ(WAVToMP3(ui, encoder, wav_fd.get(), mp3_fd.get(), nullptr, [&] { ++passes; }),
              c.expected);
    EXPECT_EQ(passes > 0, c.reported == nullptr) << "a started encoder is waited for";
    if (c.expected) {
      EXPECT_EQ(ReadFile(out / "out.mp3"), ReadFile(wav));  // stdin to stdout
    }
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

// The encoder names no file: "-h", the bit rate when one is chosen (with
// the sample rate kept), then standard input and standard output.
TEST_F(Encode, EncoderGetsHyphenHAndReadsAndWritesItsStandardStreams) {
  WriteScript(encoder_.path, "printf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/args\"; cat");
  const struct {
    int bitrate;
    const char* arguments;
  } cases[] = {{0, "-h\n-\n-\n"}, {64, "-h\n-b\n64\n--resample\n22.05\n-\n-\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitrate);
    TempDir out;
    WriteFile(out / "in.wav", "wav bytes");
    const Fd wav_fd(::open((out / "in.wav").c_str(), O_RDONLY));
    const Fd mp3_fd(::open((out / "out.mp3").c_str(), O_RDWR | O_CREAT, 0600));
    Encoder encoder = encoder_;
    encoder.bitrate = c.bitrate;
    EXPECT_TRUE(WAVToMP3(ui_, encoder, wav_fd.get(), mp3_fd.get()));
    EXPECT_EQ(ReadFile(bin_ / "args"), encoder_.path + "\n" + c.arguments);
    EXPECT_EQ(ReadFile(out / "out.mp3"), "wav bytes");
  }
}

TEST_F(Encode, NoEncoderIsReportedAtStepOneHundred) {
  for (Encoder encoder : {Encoder{}, Encoder{encoder_.path, true}}) {
    FakeUi ui;
    int passes = 0;
    EXPECT_FALSE(WAVToMP3(ui, encoder, -1, -1, nullptr, [&] { ++passes; }));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "Application Error");
    EXPECT_EQ(ui.messages[0].icon, Icon::kExclamation);
    EXPECT_NE(ui.messages[0].text.find("\r\nin Tessaly2021/08/31.Speak.WAVToMP3 at line 100\r\r"),
              std::string::npos)
        << ui.messages[0].text;
    EXPECT_EQ(passes, 0);  // nothing was started
  }
}

// --- PendingOutput ----------------------------------------------------------------

using Kind = PendingOutput::Kind;
constexpr Kind kKinds[] = {Kind::kUnnamedIfPossible, Kind::kNamed};

// A link that appears below the output folder after its folders were made
// leads no result out of it.
TEST(PendingOutputTest, NoLinkBelowTheOutputFolderIsFollowed) {
  TempDir out, victim;
  std::filesystem::create_directory_symlink(victim.path(), out / "sub");
  EXPECT_THROW(PendingOutput(out / "sub/talk.mp3", Kind::kNamed, out.path()), Error);
  EXPECT_TRUE(std::filesystem::is_empty(victim.path()));
  // Without the rule the link is followed, as for a folder the user named.
  PendingOutput followed(out / "sub/talk.mp3", Kind::kNamed);
  EXPECT_FALSE(std::filesystem::is_empty(victim.path()));
}

TEST(PendingOutputTest, CommitReplacesTheEarlierFile) {
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir dir;
    const std::string final_path = dir / "talk.mp3";
    WriteFile(final_path, "earlier");
    {
      PendingOutput out(final_path, kind);
      if (kind == Kind::kNamed) {
        const std::string name = std::filesystem::path(out.temp_path()).filename().string();
        EXPECT_TRUE(name.starts_with(".talk.mp3.talvorin-")) << name;
        EXPECT_EQ(name.size(), std::string(".talk.mp3.talvorin-XXXXXX.mp3").size());
        EXPECT_EQ(std::filesystem::path(out.temp_path()).parent_path(),
                  std::filesystem::path(dir.path()));
      } else {
        // Unnamed: nothing in the folder but the earlier result.
        EXPECT_TRUE(out.temp_path().empty());
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.mp3"});
      }
      WriteAll(out.fd(), "new result", final_path);
      EXPECT_EQ(ReadFile(final_path), "earlier");
      out.Commit();
      EXPECT_TRUE(out.committed());
    }
    EXPECT_EQ(ReadFile(final_path), "new result");
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.mp3"});
  }
}

// A result put in place keeping what it replaced can be put back: the
// earlier file takes its name again (or, without one, the name goes);
// left alone, the earlier file goes with the object. Nothing else stays.
TEST(PendingOutputTest, ACommitKeepingTheReplacedFileCanBePutBack) {
  for (const Kind kind : kKinds) {
    for (const bool earlier : {true, false}) {
      for (const bool put_back : {true, false}) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(kind) << " earlier " << earlier
                                          << " put back " << put_back);
        TempDir dir;
        const std::string final_path = dir / "talk.vtt";
        if (earlier) WriteFile(final_path, "earlier");
        {
          PendingOutput out(final_path, kind);
          WriteAll(out.fd(), "new", final_path);
          out.CommitKeepingReplaced();
          EXPECT_EQ(ReadFile(final_path), "new");
          if (put_back) out.PutBack();
        }
        if (!put_back) {
          EXPECT_EQ(ReadFile(final_path), "new");
          EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.vtt"});
        } else if (earlier) {
          EXPECT_EQ(ReadFile(final_path), "earlier");
          EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.vtt"});
        } else {
          EXPECT_TRUE(Entries(dir.path()).empty());
        }
      }
    }
  }
}

TEST(PendingOutputTest, WithoutCommitTheEarlierFileStaysAndNothingElse) {
  for (const Kind kind : kKinds) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(kind) << " earlier " << earlier);
      TempDir dir;
      const std::string final_path = dir / "talk.mp3";
      if (earlier) WriteFile(final_path, "earlier");
      {
        PendingOutput out(final_path, kind);
        WriteAll(out.fd(), "half a result", final_path);
      }
      if (earlier) {
        EXPECT_EQ(ReadFile(final_path), "earlier");
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.mp3"});
      } else {
        EXPECT_TRUE(Entries(dir.path()).empty());
      }
    }
  }
}

// Another user of a shared output folder who plants links at every name
// the result could use gets none of them followed: the result goes only
// through the descriptor made here, and their target stays untouched.
TEST(PendingOutputTest, PlantedLinksAreNeverFollowed) {
  TempDir dir, victim;
  WriteFile(victim / "precious", "precious");
  const std::string final_path = dir / "talk.mp3";
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    PendingOutput out(final_path, kind);
    if (!out.temp_path().empty()) {
      // Swapped for a link after it was made: the descriptor still names
      // the file made here.
      std::filesystem::remove(out.temp_path());
      std::filesystem::create_symlink(victim / "precious", out.temp_path());
    }
    WriteAll(out.fd(), "result", final_path);
    if (kind == Kind::kNamed) {
      EXPECT_THROW(out.Commit(), Error);  // the link is not the result; nothing replaced
    } else {
      out.Commit();
      EXPECT_EQ(ReadFile(final_path), "result");
    }
    EXPECT_EQ(ReadFile(victim / "precious"), "precious");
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
  TempDir bin;
  WriteScript(bin / "lame", "printf partial; exit 1");
  Encoder encoder{bin / "lame"};
  TempDir dir;
  const std::string final_path = dir / "talk.mp3";
  WriteFile(final_path, "earlier");
  WriteFile(dir / "in.wav", SineWav(10));
  FakeUi ui;
  {
    PendingOutput out(final_path);
    const Fd wav(::open((dir / "in.wav").c_str(), O_RDONLY));
    if (WAVToMP3(ui, encoder, wav.get(), out.fd())) out.Commit();
  }
  EXPECT_EQ(ReadFile(final_path), "earlier");
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"in.wav", "talk.mp3"}));
}

TEST(PendingOutputTest, TempNamesAreUniqueAndFileModeIsAsForANewFile) {
  TempDir dir;
  const std::string final_path = dir / "talk.mp3";
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const Kind kind : kKinds) {
    PendingOutput a(final_path, kind), b(final_path, kind);
    EXPECT_NE(a.fd(), b.fd());
    if (kind == Kind::kNamed) {
      EXPECT_NE(a.temp_path(), b.temp_path());
    }
    struct stat st {};
    ASSERT_EQ(::fstat(a.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

TEST(PendingOutputTest, FailuresRaiseAndTouchNothing) {
  TempDir dir;
  EXPECT_THROW(PendingOutput(dir / "missing/talk.mp3"), Error);
  // A folder in the way of the final name: Commit fails, nothing is left.
  const std::string final_path = dir / "talk.mp3";
  ASSERT_TRUE(std::filesystem::create_directory(final_path));
  WriteFile(final_path + "/inside", "kept");
  for (const Kind kind : kKinds) {
    {
      PendingOutput out(final_path, kind);
      EXPECT_THROW(out.Commit(), Error);
      EXPECT_FALSE(out.committed());
    }
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"talk.mp3"});
    EXPECT_EQ(ReadFile(final_path + "/inside"), "kept");
  }
}

}  // namespace
}  // namespace talvorin

// The MP3 file's tag, chapters and length header, on real encoder output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>

#include "audio/mp3_metadata.h"
#include "core/wav_writer.h"
#include "support/test_paths.h"
#include "util/error.h"

namespace talvorin {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr int kRate = 22050;

// A WAV of `seconds` of a quiet tone.
void WriteTone(const std::string& path, double seconds, int rate) {
  WavWriter wav(path, rate);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(3000 * std::sin(i * 2 * M_PI * 440 / rate));
  }
  wav.Append(samples);
  wav.Finish();
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The MP3 of a tone, made by the encoder as the program runs it.
std::string EncodeTone(const TempDir& dir, const std::string& name, double seconds,
                       int rate = kRate) {
  WriteTone(dir / (name + ".wav"), seconds, rate);
  EXPECT_EQ(Run("lame --quiet -h '" + (dir / (name + ".wav")) + "' '" + (dir / (name + ".mp3")) +
                "'"),
            0);
  return dir / (name + ".mp3");
}

// Seconds of audio the decoder gets out of `path`.
double DecodedSeconds(const TempDir& dir, const std::string& path, int rate = kRate) {
  const std::string wav = dir / "decoded.wav";
  EXPECT_EQ(Run("mpg123 -q -w '" + wav + "' '" + path + "'"), 0);
  return static_cast<double>(ReadFile(wav).size() - 44) / (2 * rate);
}

// The length a player reads from the header (Xing/Info, else the bit rate),
// without decoding.
double HeaderSeconds(const std::string& path) {
  TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Accurate);
  return file.audioProperties()->lengthInMilliseconds() / 1000.0;
}

TEST(Mp3Metadata, TagsAndChaptersAreWrittenThroughTheGivenDescriptor) {
  TempDir dir;
  const std::string mp3 = EncodeTone(dir, "deck", 3.0);
  const double seconds = DecodedSeconds(dir, mp3);
  Mp3Metadata written;
  written.title = "Ünïcode title";
  written.artist = "Ада Лавлейс";
  written.software = "Talvorin 0.1.0";
  written.comment = "Voice flite-slt, rate -3";
  written.chapters = {{"Welcome", 0, 1000}, {"Slide 2", 1000, 2200}, {"Thanks", 2200, 3000}};
  {
    const int fd = ::open(mp3.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WriteMp3Metadata(fd, mp3, written);
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "the descriptor stays open";
    ::close(fd);
  }
  const Mp3Metadata read = ReadMp3Metadata(mp3);
  EXPECT_EQ(read.title, written.title);
  EXPECT_EQ(read.artist, written.artist);
  EXPECT_EQ(read.software, written.software);
  EXPECT_EQ(read.comment, written.comment);
  ASSERT_EQ(read.chapters.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.chapters[i].title, written.chapters[i].title);
    EXPECT_EQ(read.chapters[i].start_ms, written.chapters[i].start_ms);
    EXPECT_EQ(read.chapters[i].end_ms, written.chapters[i].end_ms);
  }
  // The audio is untouched, and written again the tag replaces the old one.
  EXPECT_NEAR(DecodedSeconds(dir, mp3), seconds, 0.001);
  written.chapters.clear();
  written.artist.clear();
  const int fd = ::open(mp3.c_str(), O_RDWR | O_CLOEXEC);
  WriteMp3Metadata(fd, mp3, written);
  ::close(fd);
  EXPECT_TRUE(ReadMp3Metadata(mp3).chapters.empty());
  EXPECT_EQ(ReadMp3Metadata(mp3).artist, "");
}

// A table of contents counts its entries in one byte: any number of
// chapters is written in tables of at most 255 entries, and all of them read
// back in order.
TEST(Mp3Metadata, AnyNumberOfChaptersIsWrittenAndReadBack) {
  TempDir dir;
  const std::string mp3 = EncodeTone(dir, "deck", 1.0);
  for (const std::uint32_t count : {255u, 256u, 600u, 66'000u}) {
    SCOPED_TRACE(count);
    Mp3Metadata written;
    written.title = "Many slides";
    for (std::uint32_t k = 0; k < count; ++k) {
      written.chapters.push_back({"Slide " + std::to_string(k + 1), k * 10, k * 10 + 10});
    }
    const int fd = ::open(mp3.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WriteMp3Metadata(fd, mp3, written);
    ::close(fd);
    const Mp3Metadata read = ReadMp3Metadata(mp3);
    ASSERT_EQ(read.chapters.size(), count);
    for (std::uint32_t k = 0; k < count; k += count / 7) {
      EXPECT_EQ(read.chapters[k].title, written.chapters[k].title) << k;
      EXPECT_EQ(read.chapters[k].start_ms, written.chapters[k].start_ms) << k;
    }
    EXPECT_EQ(read.chapters.back().end_ms, count * 10);
    TagLib::MPEG::File file(mp3.c_str(), false);
    const auto& tables = file.ID3v2Tag()->frameListMap()["CTOC"];
    for (TagLib::ID3v2::Frame* frame : tables) {
      const auto* table = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frame);
      ASSERT_NE(table, nullptr);
      EXPECT_LE(table->childElements().size(), 255u);
    }
  }
}

TEST(Mp3Metadata, NotAnMp3IsAnErrorNamingTheFile) {
  TempDir dir;
  WriteFile(dir / "text.mp3", "just text");
  const int fd = ::open((dir / "text.mp3").c_str(), O_RDWR | O_CLOEXEC);
  try {
    WriteMp3Metadata(fd, "text.mp3", {});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("text.mp3"), std::string::npos) << e.what();
  }
  ::close(fd);
  EXPECT_THROW(AudioStartOffset(dir / "text.mp3"), Error);
}

// Chunks joined byte for byte keep the first chunk's Xing/Info frame, which
// gives a player the first chunk's length; joined from where each chunk's
// audio starts, the header length is the decoded length. At the program's
// own rate the encoder writes no such frame (its frames are too small), at
// 44,100 Hz it does.
TEST(Mp3Metadata, JoinedFromTheAudioStartsTheHeaderLengthIsTheDecodedLength) {
  for (const int rate : {kRate, 44100}) {
    SCOPED_TRACE(rate);
    TempDir dir;
    const std::vector<std::string> chunks = {EncodeTone(dir, "one", 4.0, rate),
                                             EncodeTone(dir, "two", 6.5, rate)};
    std::string naive, joined;
    for (const std::string& chunk : chunks) {
      const std::string bytes = ReadFile(chunk);
      const std::uint64_t start = AudioStartOffset(chunk);
      EXPECT_EQ(start > 0, rate != kRate);
      naive += bytes;
      joined += bytes.substr(start);
    }
    WriteFile(dir / "naive.mp3", naive);
    WriteFile(dir / "joined.mp3", joined);
    const double decoded = DecodedSeconds(dir, dir / "joined.mp3", rate);
    EXPECT_NEAR(decoded, 10.5, 0.2);
    EXPECT_NEAR(HeaderSeconds(dir / "joined.mp3"), decoded, 0.5);
    if (rate == kRate) {
      EXPECT_NEAR(HeaderSeconds(dir / "naive.mp3"), decoded, 0.5);
    } else {
      EXPECT_NEAR(HeaderSeconds(dir / "naive.mp3"), 4.0, 0.2) << "the first chunk's length";
    }
  }
}

TEST(Mp3Metadata, SamplesToMilliseconds) {
  EXPECT_EQ(SamplesToMilliseconds(0, kRate), 0u);
  EXPECT_EQ(SamplesToMilliseconds(22050, kRate), 1000u);
  EXPECT_EQ(SamplesToMilliseconds(11, kRate), 0u);
  EXPECT_EQ(SamplesToMilliseconds(12, kRate), 1u);
  EXPECT_EQ(SamplesToMilliseconds(std::uint64_t{1} << 50, kRate), 0xFFFFFFFEu);
}

}  // namespace
}  // namespace talvorin

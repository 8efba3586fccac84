// One WAV file encoded in pieces by several encoders at once: where the
// audio is cut, that every sample lands in exactly one piece, how far the
// encoders are told to have read, and that the joined MP3 of real speech
// lasts as long as the speech.
#include "audio/piece_encoding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "process/child_process.h"
#include "audio/encoding.h"
#include "core/wav_writer.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::ChunkPath;
using testing::FakeUi;
using testing::OnPath;
using testing::ReadFile;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteFile;

constexpr int kRate = 22050;

struct Silence {
  double from;     // seconds
  double seconds;  // length
};

// A 440 Hz tone of `seconds`, silent (zero) over each of `silences`.
void WriteToneWav(const std::string& path, double seconds, const std::vector<Silence>& silences) {
  WavWriter wav(path, kRate);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    bool silent = false;
    for (const Silence& s : silences) silent = silent || (t >= s.from && t < s.from + s.seconds);
    samples[i] = silent ? 0 : static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
  }
  wav.Append(samples);
  wav.Finish();
}

std::string DataOf(const std::string& wav_path) {
  const auto audio = ReadWavAudio(FolderRef{}, wav_path);
  EXPECT_TRUE(audio.has_value()) << wav_path;
  return audio ? ReadFile(wav_path).substr(audio->data_offset, audio->samples * 2) : std::string();
}

TEST(PieceEncoding, CutsFallInTheMiddleOfThePauseNearestAnEqualShare) {
  struct Case {
    const char* what;
    double seconds;
    std::vector<Silence> silences;
    int pieces;
    std::vector<double> cuts;  // seconds
  };
  const std::vector<Case> cases = {
      {"the pause nearest the middle wins", 90, {{25, 0.3}, {44, 0.3}, {50, 0.4}}, 2, {44.15}},
      {"a share without a pause near it is left whole", 90, {{25, 0.3}, {44, 0.3}}, 3, {25.15}},
      {"one cut per share", 90, {{29, 0.2}, {61, 0.6}}, 3, {29.1, 61.3}},
      {"a breath shorter than a pause is no place to cut", 90, {{45, 0.1}}, 2, {}},
      {"no pause at all", 90, {}, 2, {}},
      {"too short to be worth a second encoder", 30, {{15, 0.5}}, 2, {}},
      {"at most one piece per 20 seconds", 50, {{16.5, 0.5}, {24.7, 0.6}, {33, 0.5}}, 4, {25.0}},
      {"one piece asked for", 90, {{45, 0.5}}, 1, {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wav = dir / "audio.wav";
    WriteToneWav(wav, c.seconds, c.silences);
    const std::vector<std::uint64_t> cuts = PauseCuts(FolderRef{}, wav, c.pieces);
    ASSERT_EQ(cuts.size(), c.cuts.size());
    for (std::size_t k = 0; k < cuts.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(cuts[k]) / kRate, c.cuts[k], 0.01) << k;
    }
  }
}

TEST(PieceEncoding, EverySampleLandsInExactlyOnePiece) {
  TempDir dir;
  const std::string wav = dir / "output001.wav";
  WriteToneWav(wav, 61, {{20, 0.5}, {40, 0.5}});
  const std::vector<std::uint64_t> cuts = PauseCuts(FolderRef{}, wav, 3);
  ASSERT_EQ(cuts.size(), 2u);
  const std::vector<std::string> pieces = WriteWavPieces(FolderRef{}, wav, cuts);
  ASSERT_EQ(pieces.size(), 3u);
  std::string joined;
  for (const std::string& piece : pieces) {
    EXPECT_EQ(fs::path(piece).parent_path(), fs::path(wav).parent_path()) << piece;
    joined += DataOf(piece);
  }
  EXPECT_EQ(joined, DataOf(wav));
  EXPECT_EQ(DataOf(pieces[0]).size() / 2, cuts[0]);
}

TEST(PieceEncoding, AFileThatIsNoSixteenBitMonoWavIsNotCut) {
  TempDir dir;
  WriteFile(dir / "text.wav", std::string(200000, 'x'));
  EXPECT_FALSE(ReadWavAudio(FolderRef{}, dir / "text.wav").has_value());
  EXPECT_TRUE(PauseCuts(FolderRef{}, dir / "text.wav", 2).empty());
}

class EncodePieces : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = WorkFolder();
  }
  // Encodes as the run does: into a pending result, put in place on success.
  bool Encode(const std::string& wav, const std::string& mp3, int pieces,
              const EncodingProgress& progress = {}) {
    PendingOutput result(mp3);
    const bool encoded = EncodeInPieces(ui_, encoder_, FolderRef{}, wav, result.fd(), mp3, pieces,
                                        nullptr, nullptr, progress);
    if (encoded) result.Commit();
    return encoded;
  }
  std::set<std::string> WorkEntries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename().string());
    return names;
  }

  ScopedTemp temp_;
  TempDir bin_;  // where the encoder is installed
  std::string work_;
  Encoder encoder_{bin_ / "lame"};
  FakeUi ui_;  // the notices
};

// Real speech from espeak-ng, encoded in three pieces by the real encoder:
// each cut lies in a pause, and the joined MP3 decodes to the speech's
// length within 0.1 s.
TEST_F(EncodePieces, JoinedSpeechLastsAsLongAsTheSpeech) {
  ASSERT_TRUE(OnPath("lame") && OnPath("espeak-ng") && OnPath("mpg123"));
  ASSERT_EQ(::symlink(FindOnPath("lame").c_str(), encoder_.path.c_str()), 0);
  std::string text;
  for (int k = 1; k <= 40; ++k) {
    text += "Sentence " + std::to_string(k) + " tells the listener something new about the talk. ";
  }
  const std::string wav = ChunkPath(work_, 1, ".wav");
  TempDir out;
  WriteFile(out / "text.txt", text);
  ASSERT_EQ(std::system(("espeak-ng -v en -s 175 -w '" + wav + "' -f '" + (out / "text.txt") + "'")
                            .c_str()),
            0);
  const auto audio = ReadWavAudio(FolderRef{}, wav);
  ASSERT_TRUE(audio.has_value());
  const double seconds = static_cast<double>(audio->samples) / audio->rate;
  ASSERT_GT(seconds, 60.0);

  const std::vector<std::uint64_t> cuts = PauseCuts(FolderRef{}, wav, 3);
  ASSERT_EQ(cuts.size(), 2u);
  const std::string data = DataOf(wav);
  const auto half_pause = static_cast<std::uint64_t>(kMinPauseSeconds * audio->rate / 2);
  for (const std::uint64_t cut : cuts) {
    for (std::uint64_t i = cut - half_pause; i < cut + half_pause; ++i) {
      const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(data[2 * i]) |
                                                    static_cast<unsigned char>(data[2 * i + 1]) << 8);
      ASSERT_LE(std::abs(sample), kQuietLevel) << "cut at " << cut << ", sample " << i;
    }
  }

  const auto decoded_seconds = [&](const std::string& mp3) {
    const std::string decoded = out / "decoded.wav";
    EXPECT_EQ(std::system(("mpg123 -q -w '" + decoded + "' '" + mp3 + "'").c_str()), 0);
    const auto decoded_audio = ReadWavAudio(FolderRef{}, decoded);
    EXPECT_TRUE(decoded_audio.has_value());
    return decoded_audio ? static_cast<double>(decoded_audio->samples) / decoded_audio->rate : 0.0;
  };
  const std::string whole = out / "whole.mp3";
  ASSERT_TRUE(Encode(wav, whole, 1));
  const double whole_seconds = decoded_seconds(whole);
  EXPECT_NEAR(whole_seconds, seconds, 0.1);

  // Each joint adds the encoder's padding, some 30 to 80 ms, to its pause.
  for (const int pieces : {2, 3}) {
    SCOPED_TRACE(pieces);
    const std::string mp3 = out / "talk.mp3";
    WriteFile(mp3, std::string(1000000, 'x'));  // an earlier, longer content
    const auto before = WorkEntries();
    ASSERT_TRUE(Encode(wav, mp3, pieces));
    EXPECT_TRUE(ui_.messages.empty());
    EXPECT_EQ(WorkEntries(), before) << "the pieces' work files are gone";
    const double joined = decoded_seconds(mp3);
    EXPECT_GT(joined, whole_seconds);
    EXPECT_LE(joined, whole_seconds + (pieces - 1) * 0.08);
    EXPECT_NEAR(joined, whole_seconds, 0.1 * (pieces - 1));
  }
}

// The real encoder, whole and in three pieces: after each pass of the wait
// the encoders have read no more than all of their input (the pieces' WAV
// files, each with a header of its own), and once they are done all of it.
TEST_F(EncodePieces, ProgressCountsTheAudioReadUpToAllOfIt) {
  ASSERT_TRUE(OnPath("lame")) << "lame is not installed";
  ASSERT_EQ(::symlink(FindOnPath("lame").c_str(), encoder_.path.c_str()), 0);
  const std::string wav = ChunkPath(work_, 1, ".wav");
  WriteToneWav(wav, 61, {{20, 0.5}, {40, 0.5}});
  const auto audio = ReadWavAudio(FolderRef{}, wav);
  ASSERT_TRUE(audio.has_value());
  const std::uint64_t wav_size = fs::file_size(wav);
  for (const int pieces : {1, 3}) {
    SCOPED_TRACE(pieces);
    const std::size_t count = PauseCuts(FolderRef{}, wav, pieces).size() + 1;
    ASSERT_EQ(count, static_cast<std::size_t>(pieces));
    TempDir out;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;  // read, total
    ASSERT_TRUE(Encode(wav, out / "talk.mp3", pieces, [&](std::uint64_t read, std::uint64_t total) {
      told.emplace_back(read, total);
    }));
    ASSERT_FALSE(told.empty());
    const std::uint64_t total = wav_size + (count - 1) * audio->data_offset;
    for (const auto& [read, told_total] : told) {
      EXPECT_EQ(told_total, total);
      EXPECT_LE(read, told_total);
    }
    EXPECT_EQ(told.back().first, total);
  }
}

// Any failing encoder fails the whole file, also one that wrote something;
// no piece is left behind either way.
TEST_F(EncodePieces, OneFailingEncoderFailsTheFile) {
  // Ten silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz, mono) of 417
  // bytes: what a stand-in encoder writes for its piece.
  std::string frames;
  for (int k = 0; k < 10; ++k) frames += std::string("\xFF\xFB\x90\xC4", 4) + std::string(413, '\0');
  WriteFile(bin_ / "frames.mp3", frames);
  const std::string encodes = "cat > /dev/null; cat '" + (bin_ / "frames.mp3") + "'";
  const struct {
    const char* what;
    std::string second_piece;  // what the encoder of the second piece does
    bool encoded;
  } cases[] = {
      {"every encoder succeeds", encodes, true},
      {"one fails after writing", encodes + "; exit 3", false},
      {"one writes nothing", "exit 0", false},
  };
  const std::string wav = ChunkPath(work_, 1, ".wav");
  WriteToneWav(wav, 61, {{20, 0.5}, {40, 0.5}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Tells its piece by the WAV file on its standard input.
    fs::remove(encoder_.path);
    WriteFile(encoder_.path, "#!/bin/sh\ncase \"$(readlink /proc/$$/fd/0)\" in\n  *.piece2.wav) " +
                                 c.second_piece + ";;\n  *) " + encodes + ";;\nesac\n");
    ASSERT_EQ(::chmod(encoder_.path.c_str(), 0755), 0);
    TempDir out;
    const auto before = WorkEntries();
    EXPECT_EQ(Encode(wav, out / "talk.mp3", 3), c.encoded);
    EXPECT_EQ(WorkEntries(), before);
    EXPECT_EQ(ReadFile(out / "talk.mp3"), c.encoded ? frames + frames + frames : "");
    EXPECT_TRUE(ui_.messages.empty());
  }
}

}  // namespace
}  // namespace talvorin

// A chunk's audio encoded in pieces by several encoders at once, while it
// is still being written: where the audio is cut, that every sample lands
// in exactly one piece, how far the encoders are told to have read, and
// that the joined MP3 of real speech lasts as long as the speech.
#include "audio/piece_encoding.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "process/child_process.h"
#include "process/child_registry.h"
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

// A tone of `seconds` with the given silences, as samples.
std::vector<std::int16_t> Tone(double seconds, const std::vector<Silence>& silences) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    bool silent = false;
    for (const Silence& s : silences) silent = silent || (t >= s.from && t < s.from + s.seconds);
    samples[i] = silent ? 0 : static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
  }
  return samples;
}

// `samples` as a WAV file at `path`.
void WriteWav(const std::string& path, const std::vector<std::int16_t>& samples) {
  WavWriter writer(path, kRate);
  writer.Append(samples);
  writer.Finish();
}

// Half-second pauses every `every` seconds of `seconds`.
std::vector<Silence> PausesEvery(double every, double seconds) {
  std::vector<Silence> pauses;
  for (double at = every; at < seconds; at += every) pauses.push_back({at, 0.5});
  return pauses;
}

TEST(PieceEncoding, ACutFallsInTheMiddleOfThePauseNearestItsTarget) {
  struct Case {
    const char* what;
    double seconds;
    std::vector<Silence> silences;
    double target;
    std::optional<double> cut;  // seconds
  };
  const std::vector<Case> cases = {
      {"the pause nearest the target wins", 90, {{25, 0.3}, {44, 0.3}, {50, 0.4}}, 45, 44.15},
      {"on either side", 90, {{25, 0.3}, {44, 0.3}, {50, 0.4}}, 48, 50.2},
      {"a breath shorter than a pause is no place to cut", 90, {{45, 0.1}}, 45, std::nullopt},
      {"no pause at all", 90, {}, 45, std::nullopt},
      {"a pause cut off by the window's end counts as far as it lies inside", 10, {{9.8, 1}}, 5,
       9.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto cut = NearestPause(Tone(c.seconds, c.silences),
                                  static_cast<std::size_t>(c.target * kRate), kRate);
    ASSERT_EQ(cut.has_value(), c.cut.has_value());
    if (cut) {
      EXPECT_NEAR(static_cast<double>(*cut) / kRate, *c.cut, 0.01);
    }
  }
}

class EncodePieces : public ::testing::Test {
 protected:
  void SetUp() override { work_ = WorkFolder(); }
  // Encodes `wav` as the run does: its audio taken as it grows by `steps`
  // (seconds written so far), then all of it, into a pending result put in
  // place on success.
  bool Encode(const std::string& wav, const std::string& mp3, int encoders,
              const std::vector<double>& steps = {}, int volume = 100,
              const PieceEncoder::Progress& progress = {},
              std::vector<EncodedPiece>* layout = nullptr) {
    PendingOutput result(mp3);
    PieceEncoder pieces(ui_, encoder_, FolderRef{}, wav, volume, encoders);
    for (const double seconds : steps) pieces.Take(static_cast<std::uint64_t>(seconds * kRate));
    pieces.TakeAll();
    const bool encoded = pieces.Finish(result.fd(), mp3, layout, progress);
    if (encoded) result.Commit();
    return encoded;
  }
  void UseEncoder(const std::string& script) {
    fs::remove(encoder_.path);
    WriteFile(encoder_.path, "#!/bin/sh\n" + script);
    ASSERT_EQ(::chmod(encoder_.path.c_str(), 0755), 0);
  }
  std::set<std::string> WorkEntries(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  ScopedTemp temp_;
  TempDir bin_;  // where the encoder is installed
  std::string work_;
  Encoder encoder_{bin_ / "lame"};
  FakeUi ui_;  // the notices
};

// One silent MPEG-1 layer III frame (128 kbit/s, 44.1 kHz, mono) of 417
// bytes.
std::string SilentFrame() { return std::string("\xFF\xFB\x90\xC4", 4) + std::string(413, '\0'); }

// With a stand-in encoder that writes MP3 frames and then copies its WAV
// piece, the joined result is the pieces' WAV files one after another,
// each after its frames: at volume 0 (nothing levelled) their audio is the
// chunk's, every sample in exactly one piece, each cut in a pause, whether
// the audio was taken as it grew or all at once.
TEST_F(EncodePieces, EverySampleLandsInExactlyOnePiece) {
  // Two frames, so that the start of its output reads as MP3.
  const std::string frame = SilentFrame() + SilentFrame();
  WriteFile(bin_ / "frame.mp3", frame);
  UseEncoder("cat '" + (bin_ / "frame.mp3") + "'; cat\n");
  const std::vector<Silence> pauses = PausesEvery(25, 500);
  const std::vector<std::int16_t> samples = Tone(500, pauses);
  const std::string wav = ChunkPath(work_, 1, ".wav");
  WriteWav(wav, samples);
  const struct {
    const char* what;
    std::vector<double> steps;
    int encoders;
    std::size_t pieces;  // at least
  } cases[] = {
      {"all at once, two encoders", {}, 2, 4},
      {"all at once, one encoder", {}, 1, 1},
      {"as it grows", {10, 100, 200, 290, 400, 470}, 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir out;
    const auto before = WorkEntries(work_);
    ASSERT_TRUE(Encode(wav, out / "talk.mp3", c.encoders, c.steps, 0));
    EXPECT_EQ(WorkEntries(work_), before) << "the pieces' work files are gone";
    const std::string joined = ReadFile(out / "talk.mp3");
    std::string audio;
    std::size_t at = 0;
    std::size_t pieces = 0;
    for (; at < joined.size(); ++pieces) {
      // Each piece: the frames, a 44-byte header, then its samples.
      ASSERT_EQ(joined.substr(at, frame.size()), frame);
      at += frame.size();
      ASSERT_LE(at + 44, joined.size());
      const std::uint32_t bytes = static_cast<unsigned char>(joined[at + 40]) |
                                  static_cast<unsigned char>(joined[at + 41]) << 8 |
                                  static_cast<unsigned char>(joined[at + 42]) << 16 |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(joined[at + 43])) << 24;
      if (pieces > 0) {
        // Cut in the middle of a pause.
        const std::size_t cut = audio.size() / 2;
        EXPECT_EQ(samples[cut], 0) << pieces;
        EXPECT_EQ(samples[cut - 1], 0) << pieces;
      }
      audio += joined.substr(at + 44, bytes);
      at += 44 + bytes;
    }
    EXPECT_EQ(at, joined.size());
    EXPECT_GE(pieces, c.pieces);
    EXPECT_EQ(audio, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
  }
}

// Real speech from espeak-ng, encoded by the real encoder in one piece and
// in several: each cut lies in a pause, and the joined MP3 decodes to the
// speech's length, each joint adding at most the encoder's padding.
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
  const Fd fd = OpenIn(FolderRef{}, wav, O_RDONLY);
  std::vector<std::int16_t> samples;
  std::vector<unsigned char> bytes;
  ReadSamplesInto(fd.get(), *audio, 0, static_cast<std::size_t>(audio->samples), wav, samples, bytes);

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

  for (const int encoders : {2, 3}) {
    SCOPED_TRACE(encoders);
    const std::string mp3 = out / "talk.mp3";
    WriteFile(mp3, std::string(1000000, 'x'));  // an earlier, longer content
    const auto before = WorkEntries(work_);
    std::vector<EncodedPiece> layout;
    ASSERT_TRUE(Encode(wav, mp3, encoders, {}, 100, {}, &layout));
    EXPECT_TRUE(ui_.messages.empty());
    EXPECT_EQ(WorkEntries(work_), before) << "the pieces' work files are gone";
    ASSERT_EQ(layout.size(), 2u * encoders);
    const auto half_pause = static_cast<std::uint64_t>(kMinPauseSeconds * audio->rate / 2);
    for (std::size_t k = 1; k < layout.size(); ++k) {
      const std::uint64_t cut = layout[k].first_sample;
      for (std::uint64_t i = cut - half_pause; i < cut + half_pause; ++i) {
        ASSERT_LE(std::abs(samples[i]), kQuietLevel) << "cut at " << cut << ", sample " << i;
      }
    }
    const double joined = decoded_seconds(mp3);
    const double joints = static_cast<double>(layout.size() - 1);
    EXPECT_GT(joined, whole_seconds);
    EXPECT_LE(joined, whole_seconds + joints * 0.08);
    std::uint64_t decoded = 0;
    for (const EncodedPiece& piece : layout) decoded += piece.decoded_samples;
    EXPECT_NEAR(static_cast<double>(decoded) / kRate, joined, 0.01);
  }
}

// While the audio is still being written, the pieces it completes are
// encoded already; how far the encoders have read is told up to all of it
// and never more.
TEST_F(EncodePieces, PiecesAreEncodedWhileTheAudioGrows) {
  WriteFile(bin_ / "frames.mp3", SilentFrame() + SilentFrame());
  UseEncoder("cat '" + (bin_ / "frames.mp3") + "'; cat > /dev/null\n");
  const std::vector<Silence> pauses = PausesEvery(30, 600);
  const std::vector<std::int16_t> samples = Tone(600, pauses);
  const std::string wav = ChunkPath(work_, 1, ".wav");
  WriteWav(wav, samples);
  TempDir out;
  PendingOutput result(out / "talk.mp3");
  ChildRegistry encoders;
  PieceEncoder pieces(ui_, encoder_, FolderRef{}, wav, 100, 2, &encoders);
  pieces.Take(static_cast<std::uint64_t>(170 * kRate));
  EXPECT_EQ(pieces.Taken(), 0u) << "less than a piece and a half: nothing cut yet";
  EXPECT_EQ(encoders.Count(), 0u);
  // Two pieces of about kPieceSeconds, each cut in a pause.
  pieces.Take(static_cast<std::uint64_t>(400 * kRate));
  EXPECT_NEAR(static_cast<double>(pieces.Taken()) / kRate, 240.25, 0.001);
  EXPECT_EQ(encoders.Count(), 2u) << "both encoding while the audio grows";
  pieces.TakeAll();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;  // encoded, total
  ASSERT_TRUE(pieces.Finish(result.fd(), out / "talk.mp3", nullptr,
                            [&](std::uint64_t encoded, std::uint64_t total) {
                              told.emplace_back(encoded, total);
                            }));
  ASSERT_FALSE(told.empty());
  for (std::size_t k = 0; k < told.size(); ++k) {
    EXPECT_EQ(told[k].second, samples.size());
    EXPECT_LE(told[k].first, told[k].second);
    if (k > 0) {
      EXPECT_GE(told[k].first, told[k - 1].first);
    }
  }
  EXPECT_EQ(told.back().first, samples.size());
}

// Speech that starts afresh (a worker crashed, the chunk is spoken again
// into a new file of the same name) gives up what was taken before: the
// result holds the new audio alone, and no piece of the old is left.
TEST_F(EncodePieces, StartingAfreshGivesUpWhatWasTaken) {
  const std::string frames = SilentFrame() + SilentFrame();
  WriteFile(bin_ / "frames.mp3", frames);
  UseEncoder("cat '" + (bin_ / "frames.mp3") + "'; cat\n");
  const std::vector<Silence> pauses = PausesEvery(30, 400);
  const std::string wav = ChunkPath(work_, 1, ".wav");
  const auto write = [&](const std::vector<std::int16_t>& samples) {
    fs::remove(wav);
    WriteWav(wav, samples);
  };
  write(Tone(400, pauses));
  const auto before = WorkEntries(work_);
  TempDir out;
  {
    PendingOutput result(out / "talk.mp3");
    PieceEncoder pieces(ui_, encoder_, FolderRef{}, wav, 0, 2);
    pieces.Take(static_cast<std::uint64_t>(400 * kRate));
    ASSERT_GT(pieces.Taken(), 0u);
    pieces.StartOver();
    EXPECT_EQ(pieces.Taken(), 0u);
    std::vector<std::int16_t> again = Tone(10, {});
    for (std::int16_t& v : again) v = static_cast<std::int16_t>(v / 2);
    write(again);
    pieces.TakeAll();
    ASSERT_TRUE(pieces.Finish(result.fd(), out / "talk.mp3"));
    result.Commit();
  }
  // One piece: the new file as it is.
  EXPECT_EQ(ReadFile(out / "talk.mp3"), frames + ReadFile(wav));
  EXPECT_EQ(WorkEntries(work_), before);
}

// Any failing encoder fails the whole chunk, also one that wrote something;
// no piece is left behind either way.
TEST_F(EncodePieces, OneFailingEncoderFailsTheChunk) {
  // Ten silent frames: what a stand-in encoder writes for its piece.
  std::string frames;
  for (int k = 0; k < 10; ++k) frames += SilentFrame();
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
  WriteWav(wav, Tone(61, {{20, 0.5}, {40, 0.5}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Tells its piece by the WAV file on its standard input.
    UseEncoder("case \"$(readlink /proc/$$/fd/0)\" in\n  *.piece2.wav) " + c.second_piece +
               ";;\n  *) " + encodes + ";;\nesac\n");
    TempDir out;
    const auto before = WorkEntries(work_);
    EXPECT_EQ(Encode(wav, out / "talk.mp3", 3), c.encoded);
    EXPECT_EQ(WorkEntries(work_), before);
    EXPECT_EQ(ReadFile(out / "talk.mp3"), c.encoded ? frames + frames + frames : "");
    EXPECT_TRUE(ui_.messages.empty());
  }
}

}  // namespace
}  // namespace talvorin

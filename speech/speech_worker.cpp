#include "speech/speech_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "speech/chunking.h"
#include "speech/espeak_engine.h"
#include "speech/flite_engine.h"
#include "speech/sentences.h"
#include "speech/speech_engine.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

constexpr int kSampleRate = 22050;

struct WorkerArgs {
  std::string chunk;
  std::string engine;
  std::string voice;
  int volume = 100;
  int rate = 0;
  std::string out;
  bool pieces = false;
  std::size_t from = 0;
};

template <typename T>
T Number(std::string_view text, T low, T high, const char* what) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw Error("The speech worker was given " + std::string(what) + " '" + std::string(text) +
                "'");
  }
  return value;
}

WorkerArgs ParseArgs(int argc, const char* const* argv) {
  if (argc != 8 && !(argc == 10 && std::string_view(argv[8]) == "--from")) {
    throw Error("The speech worker takes CHUNK ENGINE VOICE VOLUME RATE WAV [--from N]");
  }
  WorkerArgs a;
  a.chunk = argv[2];
  a.engine = argv[3];
  a.voice = argv[4];
  a.volume = Number<int>(argv[5], 0, 100, "the volume");
  a.rate = Number<int>(argv[6], -10, 10, "the rate");
  a.out = argv[7];
  if (argc == 10) {
    a.pieces = true;
    a.from = Number<std::size_t>(argv[9], 0, static_cast<std::size_t>(-1), "the piece");
  }
  return a;
}

// The engine with the worker's voice; espeak-ng tries no other voice.
std::unique_ptr<SpeechEngine> OpenEngine(const std::string& name, const std::string& voice) {
  if (name == "espeak-ng") return OpenEspeakEngine(voice);
  if (name == "flite") return OpenFliteEngine();
  throw Error("The speech worker knows no speech engine '" + name + "'");
}

int VoiceIndex(const SpeechEngine& engine, const WorkerArgs& a) {
  const auto& voices = engine.Voices();
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (voices[i].name == a.voice) return static_cast<int>(i);
  }
  throw SpeakingError(DescribeFailure("Cannot load voice", a.voice,
                                      "the " + a.engine + " speech engine has no such voice"),
                      true);
}

std::uint32_t Le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The sample bytes of a 22,050 Hz 16-bit mono PCM WAV file.
std::string_view WavSampleBytes(const std::string& wav, const std::string& path) {
  auto bad = [&](const char* why) { return Error(DescribeFailure("Cannot read WAV file", path, why)); };
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    throw bad("not a WAV file");
  }
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::uint32_t size = Le32(wav, at + 4);
    const std::size_t body = at + 8;
    if (wav.compare(at, 4, "fmt ") == 0 && size >= 16 && body + 16 <= wav.size()) {
      format_ok = (Le32(wav, body) & 0xFFFF) == 1 && (Le32(wav, body) >> 16) == 1 &&
                  Le32(wav, body + 4) == kSampleRate && (Le32(wav, body + 12) >> 16) == 16;
    } else if (wav.compare(at, 4, "data") == 0) {
      if (!format_ok) throw bad("not 22,050 Hz 16-bit mono PCM");
      const std::size_t n = std::min<std::size_t>(size, wav.size() - body) & ~std::size_t{1};
      return std::string_view(wav).substr(body, n);
    }
    at = body + size + (size & 1);
  }
  throw bad("it holds no audio");
}

// Speaks the pieces from a.from on, as described in the header.
void SpeakPieces(SpeechEngine& engine, const SpeechSettings& settings, const std::string& text,
                 const WorkerArgs& a) {
  const std::vector<std::string_view> pieces = SpeechPieces(text);
  const std::string piece_wav = a.out + ".piece.wav";
  struct RemovePiece {
    const std::string& path;
    ~RemovePiece() { ::unlink(path.c_str()); }
  } remove_piece{piece_wav};
  const int fd = ::open(a.out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) ThrowSystemError("Cannot open the samples file", a.out, errno);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  for (std::size_t k = a.from; k < pieces.size(); ++k) {
    engine.SpeakToWav(pieces[k], piece_wav, settings);
    const std::string wav = ReadFileBytes(piece_wav);
    WriteAll(fd, WavSampleBytes(wav, piece_wav), a.out);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) ThrowSystemError("Cannot write the samples file", a.out, errno);
    WriteAll(STDOUT_FILENO, std::to_string(k) + " " + std::to_string(size) + "\n", "standard output");
  }
}

// One line: the caller shows the last line of standard error.
void PrintErrorLine(const char* what) {
  std::string line = what;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fflush(stderr);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

std::vector<std::string_view> SpeechPieces(std::string_view text) {
  return SplitSentences(text, kWorkerPieceBytes);
}

bool IsSpeechWorkerCall(int argc, const char* const* argv) {
  return argc >= 2 && std::strcmp(argv[1], kSpeechWorkerFlag) == 0;
}

int RunSpeechWorker(int argc, const char* const* argv) {
  try {
    const WorkerArgs a = ParseArgs(argc, argv);
    std::unique_ptr<SpeechEngine> engine = OpenEngine(a.engine, a.voice);
    const SpeechSettings settings{a.volume, a.rate, VoiceIndex(*engine, a)};
    const std::string text = ChunkFileText(ReadFileBytes(a.chunk));
    if (a.pieces) {
      SpeakPieces(*engine, settings, text, a);
    } else {
      engine->SpeakToWav(text, a.out, settings);
    }
    return 0;
  } catch (const SpeakingError& e) {
    PrintErrorLine(e.what());
    return e.voice_unavailable() ? kWorkerVoiceUnavailable : kWorkerFailed;
  } catch (const std::exception& e) {
    PrintErrorLine(e.what());
    return kWorkerFailed;
  }
}

}  // namespace talvorin

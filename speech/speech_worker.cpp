/*
 * Runs one worker process: RunSpeechWorker parses the command line, opens the named engine, finds
 * the voice's index and reads the chunk text, then speaks it either slide by slide into one WAV
 * file or piece by piece into a headerless samples file. Progress goes to standard output as JSON
 * lines through Tell, and any exception ends in one failure line and a nonzero status.
 * SpeechPieces is shared with the caller so that both number the pieces alike.
 */
#include "speech/speech_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/chunking.h"
#include "speech/espeak_engine.h"
#include "speech/flite_engine.h"
#include "speech/pico_engine.h"
#include "speech/rhvoice_engine.h"
#include "speech/sentences.h"
#include "speech/speech_engine.h"
#include "speech/wav_file.h"
#include "core/work_text.h"
#include "core/wav_writer.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

// The rate of every WAV this worker writes, also used to turn pause lengths into samples.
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
  // All of `text` must parse and lie in [low, high]: empty text, a parse error or overflow,
  // trailing characters ("12x" stops at x) or an out-of-range value throws, naming `what`.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw Error("The speech worker was given " + std::string(what) + " '" + std::string(text) +
                "'");
  }
  return value;
}

WorkerArgs ParseArgs(int argc, const char* const* argv) {
  // argv[1] is the worker flag, so 8 arguments is the slide form and 10, with --from at argv[8],
  // the piece form; anything else throws.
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
    // Any size_t is accepted; a start past the last piece speaks nothing and only creates or opens
    // the samples file.
    a.from = Number<std::size_t>(argv[9], 0, static_cast<std::size_t>(-1), "the piece");
  }
  return a;
}

// The engine with the worker's voice; espeak-ng tries no other voice.
std::unique_ptr<SpeechEngine> OpenEngine(const std::string& name, const std::string& voice) {
  if (name == "espeak-ng") return OpenEspeakEngine(voice);
  if (name == "flite") return OpenFliteEngine();
  if (name == "rhvoice") return OpenRhvoiceEngine();
  if (name == "pico") return OpenPicoEngine();
  throw Error("The speech worker knows no speech engine '" + name + "'");
}

int VoiceIndex(const SpeechEngine& engine, const WorkerArgs& a) {
  const auto& voices = engine.Voices();
  // The index is the voice's position in Voices(), matched by exact name; no match throws a
  // voice-unavailable SpeakingError, giving exit status kWorkerVoiceUnavailable.
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (voices[i].name == a.voice) return static_cast<int>(i);
  }
  throw SpeakingError(DescribeFailure("Cannot load voice", a.voice,
                                      "the " + a.engine + " speech engine has no such voice"),
                      true);
}

// The samples of `milliseconds` of silence.
std::size_t SilenceSamples(int milliseconds) {
  // The product is computed in long long so it cannot overflow int: 500 ms gives 500 * 22050 /
  // 1000 = 11025 samples.
  return static_cast<std::size_t>(static_cast<long long>(milliseconds) * kSampleRate / 1000);
}

// One line of the worker's report on standard output (see the header).
void Tell(const nlohmann::json& line) {
  WriteAll(STDOUT_FILENO, line.dump() + "\n", "standard output");
}

void TellSlide(std::size_t slide, std::uint64_t samples) {
  Tell({{"slide", slide}, {"samples", samples}});
}

// The samples of the chunk's WAV file written so far, for good: what the
// conversion may level and encode while speech goes on.
void TellWritten(WavWriter& wav) {
  // Flushes first so the reported samples (data bytes over 2, 16-bit mono) are on disk when the
  // line is read.
  wav.Flush();
  Tell({{"audio", wav.data_bytes() / 2}});
}

// The bytes of the chunk's text spoken so far: up to the end of `spoken`,
// a piece of `text`.
void TellSpoken(std::string_view text, std::string_view spoken) {
  // `spoken` must point into `text`: the offset is its end measured from the start of `text`.
  Tell({{"spoken", static_cast<std::size_t>(spoken.data() + spoken.size() - text.data())}});
}

// The sentences of `words` in blocks of about kWorkerBlockBytes (a longer
// sentence is a block of its own), each a piece of `words`: the worker says
// how far it is after each block.
std::vector<std::string_view> Blocks(std::string_view words) {
  std::vector<std::string_view> blocks;
  std::size_t from = 0;
  std::size_t end = 0;
  // A limit one byte past the text keeps SplitSentences from cutting any sentence for length.
  for (std::string_view sentence : SplitSentences(words, words.size() + 1)) {
    const std::size_t sentence_end = static_cast<std::size_t>(sentence.data() - words.data()) + sentence.size();
    // A block closes before a sentence that would take it past kWorkerBlockBytes, unless it is
    // still empty, so one long sentence becomes a block of its own. Sentences ending at 900 and
    // 1700 give blocks [0,900) and [900,1700).
    if (end > from && sentence_end - from > kWorkerBlockBytes) {
      blocks.push_back(words.substr(from, end - from));
      from = end;
    }
    end = sentence_end;
  }
  if (end > from) blocks.push_back(words.substr(from, end - from));
  return blocks;
}

// Speaks the chunk slide by slide into one WAV file, as described in the
// header.
void SpeakSlides(SpeechEngine& engine, const SpeechSettings& settings, const std::string& text,
                 const WorkerArgs& a) {
  const std::vector<std::string_view> slides = SlideTexts(text);
  // One slide with no pause mark and at most one block is spoken straight to the WAV file; its
  // sample count is then the size of the data chunk found in the first 4096 bytes, over 2.
  if (slides.size() == 1 && text.find(kPauseMark) == std::string::npos &&
      text.size() <= kWorkerBlockBytes) {
    engine.SpeakToWav(text, a.out, settings);
    const Fd fd(::open(a.out.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) ThrowSystemError("Cannot open WAV file", a.out, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) ThrowSystemError("Cannot read WAV file", a.out, errno);
    TellSlide(0, FindWavData(ReadWavBytes(fd.get(), 0, 4096, a.out),
                             static_cast<std::uint64_t>(st.st_size), a.out)
                         .size /
                     2);
    return;
  }
  WavWriter wav(a.out, kSampleRate);
  for (std::size_t k = 0; k < slides.size(); ++k) {
    // The slide's own sample count is the growth of the data from here, over 2 bytes per sample.
    const std::uint64_t before = wav.data_bytes();
    for (const ScriptPart& part : SplitPauses(slides[k])) {
      if (part.pause_ms >= 0) {
        wav.Append(std::vector<std::int16_t>(SilenceSamples(part.pause_ms), 0));
      } else if (HasWords(part.text)) {
        for (std::string_view block : Blocks(part.text)) {
          // A block of only white space is not spoken but is still reported, so the spoken offset
          // keeps advancing.
          if (HasWords(block)) engine.SpeakInto(block, wav, settings);
          TellWritten(wav);
          TellSpoken(text, block);
        }
      }
    }
    TellSlide(k, (wav.data_bytes() - before) / 2);
  }
  wav.Finish();
}

// Speaks the pieces from a.from on, as described in the header.
void SpeakPieces(SpeechEngine& engine, const SpeechSettings& settings, const std::string& text,
                 const WorkerArgs& a) {
  const std::vector<SpeechPiece> pieces = SpeechPieces(text);
  // Each text piece is spoken into this side WAV and only its samples are appended; the guard
  // unlinks it on every exit.
  const std::string piece_wav = a.out + ".piece.wav";
  struct RemovePiece {
    const std::string& path;
    ~RemovePiece() { ::unlink(path.c_str()); }
  } remove_piece{piece_wav};
  // O_APPEND puts each piece after whatever is already in the samples file, which is created with
  // mode 0600 when absent.
  const int fd = ::open(a.out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) ThrowSystemError("Cannot open the samples file", a.out, errno);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  for (std::size_t k = a.from; k < pieces.size(); ++k) {
    if (pieces[k].pause_ms >= 0) {
      WriteAll(fd, std::string(SilenceSamples(pieces[k].pause_ms) * 2, '\0'), a.out);
    } else {
      engine.SpeakToWav(pieces[k].text, piece_wav, settings);
      const std::string wav = ReadFileBytes(piece_wav);
      WriteAll(fd, WavSampleBytes(wav, piece_wav), a.out);
    }
    // The file's size after this piece is the point SAMPLES can be cut back to if a later piece
    // fails.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) ThrowSystemError("Cannot write the samples file", a.out, errno);
    Tell({{"piece", k}, {"size", size}});
    // A pause piece's empty view does not point into `text`, so only text pieces report a spoken
    // offset.
    if (pieces[k].pause_ms < 0) TellSpoken(text, pieces[k].text);
  }
}

// Why the worker failed, as the last line of its report: its reason and,
// for a system error, the error's number.
void TellFailure(const std::exception& e) {
  nlohmann::json line = {{"failure", e.what()}};
  // errno is added only for an Error carrying a nonzero error code.
  if (const auto* error = dynamic_cast<const Error*>(&e); error != nullptr && error->code()) {
    line["errno"] = error->code().value();
  }
  try {
    Tell(line);
  } catch (const std::exception&) {
    // Nobody is listening: the exit status still tells.
  }
}

}  // namespace

std::vector<std::string_view> SlideTexts(std::string_view text) {
  std::vector<std::string_view> slides;
  for (;;) {
    // remove_prefix drops the one-character break; "A", break, "B", break gives the slides "A",
    // "B" and an empty last one, and empty text gives one empty slide.
    const std::size_t slide_break = text.find(kSlideBreak);
    slides.push_back(text.substr(0, slide_break));
    if (slide_break == std::string_view::npos) return slides;
    text.remove_prefix(slide_break + 1);
  }
}

bool HasWords(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos;
}

std::vector<SpeechPiece> SpeechPieces(std::string_view text) {
  std::vector<SpeechPiece> pieces;
  const std::vector<std::string_view> slides = SlideTexts(text);
  for (std::size_t k = 0; k < slides.size(); ++k) {
    for (const ScriptPart& part : SplitPauses(slides[k])) {
      if (part.pause_ms >= 0) {
        // A pause is a piece of its own with empty text, tagged with its slide.
        pieces.push_back({{}, k, part.pause_ms});
        continue;
      }
      // Pieces are numbered across all slides in order, so --from N counts from the first slide.
      for (std::string_view sentence : SplitSentences(part.text, kWorkerPieceBytes)) {
        pieces.push_back({sentence, k});
      }
    }
  }
  return pieces;
}

bool IsSpeechWorkerCall(int argc, const char* const* argv) {
  return argc >= 2 && std::strcmp(argv[1], kSpeechWorkerFlag) == 0;
}

int RunSpeechWorker(int argc, const char* const* argv) {
  try {
    const WorkerArgs a = ParseArgs(argc, argv);
    std::unique_ptr<SpeechEngine> engine = OpenEngine(a.engine, a.voice);
    // The voice is looked up before the chunk file is read, so an unknown voice fails first.
    const SpeechSettings settings{a.volume, a.rate, VoiceIndex(*engine, a)};
    const std::string text = ChunkFileText(ReadFileBytes(a.chunk));
    if (a.pieces) {
      SpeakPieces(*engine, settings, text, a);
    } else {
      SpeakSlides(*engine, settings, text, a);
    }
    return 0;
  } catch (const SpeakingError& e) {
    TellFailure(e);
    return e.voice_unavailable() ? kWorkerVoiceUnavailable : kWorkerSpeakingFailed;
  } catch (const std::exception& e) {
    TellFailure(e);
    return kWorkerFailed;
  }
}

}  // namespace talvorin

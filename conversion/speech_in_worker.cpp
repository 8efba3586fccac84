#include "conversion/speech_in_worker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <limits>
#include <functional>

#include <nlohmann/json.hpp>

#include "process/child_process.h"
#include "process/process_runner.h"
#include "speech/chunking.h"
#include "speech/speech_worker.h"
#include "core/wav_writer.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

// How often the worker's report is read while it speaks; more often while
// its audio is encoded alongside, so that an encoder that ends gets the
// next piece soon.
constexpr auto kPass = std::chrono::milliseconds(100);
constexpr auto kPassWithSink = std::chrono::milliseconds(20);
constexpr int kSampleRate = 22050;
constexpr char kAnotherVoice[] = "Please try selecting another voice from the dropdown.";
constexpr std::size_t kShownCharacters = 60;

// An anonymous file for a worker's report on standard output: nothing to
// clean up in any folder, and no pipe that a chatty child could fill. Read
// while the worker runs, a whole line at a time.
class ReportFile {
 public:
  ReportFile() : fd_(::memfd_create("talvorin-speech-report", MFD_CLOEXEC)) {
    if (fd_.get() < 0) ThrowSystemError("Cannot create the memory file", "the speech worker's report", errno);
  }

  int fd() const { return fd_.get(); }
  // The lines written since the last call, each parsed; a line that is no
  // JSON object is passed over.
  std::vector<nlohmann::json> NewLines() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, static_cast<off_t>(read_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
      read_ += static_cast<std::uint64_t>(n);
    }
    std::vector<nlohmann::json> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = pending_.find('\n', from)) != std::string::npos; from = end + 1) {
      nlohmann::json line = nlohmann::json::parse(pending_.begin() + static_cast<std::ptrdiff_t>(from),
                                                  pending_.begin() + static_cast<std::ptrdiff_t>(end),
                                                  nullptr, false);
      if (line.is_object()) lines.push_back(std::move(line));
    }
    pending_.erase(0, from);
    return lines;
  }
  // Starts afresh for the next worker.
  void Clear() {
    // The worker writes at the offset it shares with this descriptor.
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
      ThrowSystemError("Cannot empty the memory file", "the speech worker's report", errno);
    }
    read_ = 0;
    pending_.clear();
  }

 private:
  Fd fd_;
  std::uint64_t read_ = 0;
  std::string pending_;
};

// Removes a file of `folder` when it goes, whether or not it exists.
struct RemoveOnExit {
  const FolderRef& folder;
  std::string name;
  ~RemoveOnExit() { ::unlinkat(folder.fd, name.c_str(), 0); }
};

struct Attempt {
  ChildExit exit;
  std::vector<nlohmann::json> report;  // the worker's report, line by line
  std::string failure;                  // why it failed, as it said
  int error_number = 0;                 // the system error it failed on; 0 for none
};

// Starts the worker in `folder` (by its descriptor, so the names it is given
// stay there) and waits for it. Its report goes to `report`; each time it
// tells how far it has spoken, `spoken` hears the byte of the chunk's text.
Attempt RunWorker(ChildRegistry& children, const FolderRef& folder,
                  const std::vector<std::string>& argv, ReportFile& report,
                  const std::function<void(std::uint64_t)>& spoken, SpokenAudioSink* sink) {
  report.Clear();
  Attempt a;
  const auto take = [&] {
    for (nlohmann::json& line : report.NewLines()) {
      if (const auto at = line.find("spoken"); at != line.end() && at->is_number_unsigned()) {
        if (spoken) spoken(at->get<std::uint64_t>());
      }
      if (const auto at = line.find("audio"); at != line.end() && at->is_number_unsigned()) {
        if (sink != nullptr) sink->Written(at->get<std::uint64_t>());
      }
      if (const auto at = line.find("failure"); at != line.end() && at->is_string()) {
        a.failure = at->get<std::string>();
        const auto number = line.find("errno");
        a.error_number = number != line.end() && number->is_number_integer() ? number->get<int>() : 0;
      }
      a.report.push_back(std::move(line));
    }
  };
  const auto pass = [&] {
    take();
    if (sink != nullptr) sink->Pass();
  };
  const ProgramEnd end = RunAndWait(argv, &children,
                                    ChildProcess::Output{.stdout_fd = report.fd(),
                                                         .working_dir_fd = folder.fd},
                                    pass, sink != nullptr ? kPassWithSink : kPass);
  if (!end.Started()) ThrowSystemError("Cannot start the speech worker", argv.front(), end.start_errno);
  take();
  a.exit = end.exit;
  return a;
}

bool Succeeded(const ChildExit& exit) { return exit.exited && exit.code == 0; }

// Stopped from outside (the window closing, an interrupt), as opposed to
// the engine crashing.
bool Stopped(const ChildExit& exit) {
  return !exit.exited &&
         (exit.signal == SIGKILL || exit.signal == SIGTERM || exit.signal == SIGINT ||
          exit.signal == SIGHUP || exit.signal == 0);
}

// The engine crashed, or failed on the text it was given: speaking the text
// piece by piece leaves out only what it cannot speak.
bool EngineFailed(const ChildExit& exit) {
  return (!exit.exited && !Stopped(exit)) || (exit.exited && exit.code == kWorkerSpeakingFailed);
}

// A failed worker that is not an engine crash: a voice it cannot load is
// told to the user; anything else is thrown.
void TellOrThrow(Notices& notices, const Attempt& a, const std::string& chunk_path) {
  if (a.exit.exited && a.exit.code == kWorkerVoiceUnavailable) {
    notices.Notify(PlainNotice(NoticeKind::kWarning, a.failure + "\r\r" + kAnotherVoice));
    return;
  }
  std::string reason = a.failure;
  if (reason.empty() || !a.exit.exited) {
    reason = "the speech worker was " + a.exit.Describe() + (reason.empty() ? "" : ": " + reason);
  }
  throw Error("Cannot speak the chunk file", chunk_path, reason);
}

const VoiceInfo& ChosenVoice(const SpeechEngine* engine, const SpeechSettings& settings) {
  if (engine == nullptr) {
    throw Error("Cannot create the voice object: no speech engine is available");
  }
  const auto& voices = engine->Voices();
  const int index = settings.voice_index == -1 ? 0 : settings.voice_index;
  if (index < 0 || static_cast<std::size_t>(index) >= voices.size()) {
    throw Error("Cannot select voice " + std::to_string(settings.voice_index) + ": only " +
                std::to_string(voices.size()) + " voices are installed");
  }
  return voices[static_cast<std::size_t>(index)];
}

// The samples file (16-bit little-endian samples) as a WAV file, both in
// `folder`.
void WrapSamples(const FolderRef& folder, const std::string& samples_name,
                 const std::string& wav_name) {
  const std::string bytes = ReadFileBytes(folder, samples_name);
  WavWriter wav(folder, wav_name, kSampleRate);
  std::vector<std::int16_t> samples;
  constexpr std::size_t kBlock = 32 * 1024;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2 * kBlock) {
    const std::size_t n = std::min(kBlock, (bytes.size() - at) / 2);
    samples.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto lo = static_cast<unsigned char>(bytes[at + 2 * i]);
      const auto hi = static_cast<unsigned char>(bytes[at + 2 * i + 1]);
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    wav.Append(samples);
  }
  wav.Finish();
}

// Cuts the file `name` of `folder` back to `size` bytes; a missing file is
// left missing.
void CutBack(const FolderRef& folder, const std::string& name, long long size) {
  const Fd fd(::openat(folder.fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) return;
  if (fd.get() < 0 || ::ftruncate(fd.get(), size) != 0) {
    ThrowSystemError("Cannot cut back the samples file", folder.PathOf(name), errno);
  }
}

// The retry after a crash: pieces spoken by one worker after another, each
// going on after the piece that killed the one before.
// Returns each slide's samples, as SpeakChunkInWorker does.
ChunkSpeech SpeakPieces(Notices& notices, ChildRegistry& children, const FolderRef& folder,
                        const std::vector<std::string>& argv, const std::string& chunk_path,
                        const std::string& text, std::vector<ChunkSlide> slides,
                        const std::string& wav_name, const std::string& source, int first_slide,
                        ReportFile& report, const std::function<void(std::uint64_t)>& spoken,
                        SpokenAudioSink* sink) {
  const std::vector<SpeechPiece> pieces = SpeechPieces(text);
  const RemoveOnExit samples{folder, wav_name + ".samples"};
  const RemoveOnExit piece_wav{folder, samples.name + ".piece.wav"};
  ::unlinkat(folder.fd, samples.name.c_str(), 0);

  std::vector<LeftOutPiece> left_out;
  std::vector<SpokenSentence> sentences;
  bool any_spoken = false;
  std::size_t from = 0;
  long long kept = 0;  // bytes of samples of the finished pieces
  while (from < pieces.size()) {
    std::vector<std::string> args = argv;
    args.back() = samples.name;
    args.push_back("--from");
    args.push_back(std::to_string(from));
    const Attempt a = RunWorker(children, folder, args, report, spoken, sink);
    std::size_t next = from;
    for (const nlohmann::json& line : a.report) {
      const auto piece_at = line.find("piece");
      const auto size_at = line.find("size");
      if (piece_at == line.end() || size_at == line.end() || !piece_at->is_number_unsigned() ||
          !size_at->is_number_integer()) {
        continue;
      }
      const auto piece = piece_at->get<std::size_t>();
      const auto size = size_at->get<long long>();
      if (piece < from || piece >= pieces.size() || size < kept) continue;
      next = piece + 1;
      const auto samples_of_piece = static_cast<std::uint64_t>(size - kept) / 2;
      slides[pieces[piece].slide].samples += samples_of_piece;
      if (HasWords(pieces[piece].text)) {
        sentences.push_back({std::string(pieces[piece].text), pieces[piece].slide,
                             static_cast<std::uint64_t>(kept) / 2, samples_of_piece});
      }
      kept = size;
      any_spoken = any_spoken || HasWords(pieces[piece].text);
    }
    // Whatever a dying worker wrote after its last finished piece goes.
    CutBack(folder, samples.name, kept);
    if (Succeeded(a.exit)) break;
    if (!EngineFailed(a.exit)) {
      TellOrThrow(notices, a, chunk_path);
      return {};
    }
    if (next >= pieces.size()) break;
    left_out.push_back({first_slide + static_cast<int>(pieces[next].slide),
                        std::string(pieces[next].text)});
    from = next + 1;
  }
  if (any_spoken) WrapSamples(folder, samples.name, wav_name);
  if (!left_out.empty()) {
    notices.Notify(PlainNotice(NoticeKind::kWarning, LeftOutMessage(source, left_out)));
  }
  if (!any_spoken) return {{}, std::move(left_out), {}};
  return {std::move(slides), std::move(left_out), std::move(sentences)};
}

// The slides of the chunk `text`, their samples not yet known.
std::vector<ChunkSlide> SlidesOf(std::string_view text) {
  std::vector<ChunkSlide> slides;
  for (std::string_view slide : SlideTexts(text)) slides.push_back({0, HasWords(WithoutPauses(slide))});
  return slides;
}

// `slides` with the samples the worker told in its report.
std::vector<ChunkSlide> WithToldSamples(std::vector<ChunkSlide> slides,
                                        const std::vector<nlohmann::json>& report) {
  for (const nlohmann::json& line : report) {
    const auto slide = line.find("slide");
    const auto samples = line.find("samples");
    if (slide == line.end() || samples == line.end() || !slide->is_number_unsigned() ||
        !samples->is_number_unsigned()) {
      continue;
    }
    if (slide->get<std::size_t>() < slides.size()) {
      slides[slide->get<std::size_t>()].samples = samples->get<std::uint64_t>();
    }
  }
  return slides;
}

}  // namespace

std::vector<std::string> SpeechWorkerCommand() { return {"/proc/self/exe", kSpeechWorkerFlag}; }

std::string LeftOutMessage(const std::string& source, const std::vector<LeftOutPiece>& pieces) {
  constexpr std::size_t kShownPieces = 10;
  std::string text = "Some text of " + source + " could not be spoken and was left out:";
  for (std::size_t k = 0; k < pieces.size() && k < kShownPieces; ++k) {
    const std::string& piece = pieces[k].text;
    const std::size_t first = piece.find_first_not_of(" \t\r\n\v");
    const std::size_t last = piece.find_last_not_of(" \t\r\n\v");
    std::string_view words =
        first == std::string::npos ? std::string_view() : std::string_view(piece).substr(first, last - first + 1);
    // Characters, not bytes: a UTF-8 sequence is never cut.
    text += "\r\nslide " + std::to_string(pieces[k].slide) + ": \"" +
            std::string(FirstCharacters(words, kShownCharacters)) + "\"";
  }
  if (pieces.size() > kShownPieces) {
    text += "\r\nand " + std::to_string(pieces.size() - kShownPieces) + " more";
  }
  return text;
}

ChunkSpeech SpeakChunkInWorker(Notices& notices, ChildRegistry& children,
                               const SpeechEngine* engine, const SpeechSettings& settings,
                               const FolderRef& folder, const std::string& chunk_name,
                               const std::string& wav_name, const std::string& source,
                               int first_slide, const std::vector<std::string>& worker,
                               bool by_sentence, const SpeechProgress& progress,
                               SpokenAudioSink* sink) {
  const VoiceInfo& voice = ChosenVoice(engine, settings);
  const std::string chunk_path = folder.PathOf(chunk_name);
  const std::string text = ChunkFileText(ReadFileBytes(folder, chunk_name));
  std::vector<ChunkSlide> slides = SlidesOf(text);
  std::vector<std::string> argv = worker;
  argv.insert(argv.end(), {chunk_name, voice.engine, voice.name, std::to_string(settings.volume),
                           std::to_string(settings.rate), wav_name});
  ReportFile report;
  // How far the chunk is spoken never goes back, also over a retry.
  std::uint64_t spoken_so_far = 0;
  const std::function<void(std::uint64_t)> spoken = [&](std::uint64_t bytes) {
    if (bytes <= spoken_so_far || bytes > text.size()) return;
    spoken_so_far = bytes;
    if (progress) progress(bytes, text.size());
  };
  // A worker that dies while speaking a chunk of several slides leaves the
  // slide's own WAV file beside the chunk's as well.
  auto remove_wav = [&] {
    ::unlinkat(folder.fd, wav_name.c_str(), 0);
    ::unlinkat(folder.fd, (wav_name + ".slide.wav").c_str(), 0);
  };
  remove_wav();
  if (by_sentence) {
    return SpeakPieces(notices, children, folder, argv, chunk_path, text, std::move(slides),
                       wav_name, source, first_slide, report, spoken, sink);
  }
  Attempt first;
  try {
    first = RunWorker(children, folder, argv, report, spoken, sink);
  } catch (...) {
    remove_wav();
    throw;
  }
  if (Succeeded(first.exit)) {
    if (!FileExists(folder, wav_name)) {
      throw Error("Cannot speak the chunk file", chunk_path, "the speech worker left no WAV file");
    }
    if (progress) progress(text.size(), text.size());
    return {WithToldSamples(std::move(slides), first.report), {}, {}};
  }
  // A worker that died leaves at most an unfinished WAV file.
  remove_wav();
  if (sink != nullptr) sink->SpokenAfresh();
  if (!EngineFailed(first.exit)) {
    TellOrThrow(notices, first, chunk_path);
    return {};
  }
  return SpeakPieces(notices, children, folder, argv, chunk_path, text, std::move(slides),
                     wav_name, source, first_slide, report, spoken, sink);
}

}  // namespace talvorin

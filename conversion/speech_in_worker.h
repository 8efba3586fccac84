// Speaking a chunk file into its WAV file in a speech worker process (see
// speech/speech_worker.h), waited for like the encoder: the child is listed
// in the run's child registry, and its report is read while it speaks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <functional>

#include "core/run_events.h"
#include "process/child_registry.h"
#include "speech/speech_engine.h"
#include "core/speech_settings.h"
#include "util/files.h"

namespace talvorin {

// The worker's command without its arguments: this very program
// ("/proc/self/exe", which stays valid even when the file has been replaced
// since the start) with kSpeechWorkerFlag.
std::vector<std::string> SpeechWorkerCommand();

// What one slide's text in a chunk (see SlideTexts) gave.
struct ChunkSlide {
  std::uint64_t samples = 0;  // its samples in the chunk's WAV file
  bool words = false;         // whether its text there holds words
};

// A piece of a chunk's text that could not be spoken: the number of its
// slide in the presentation and its text.
struct LeftOutPiece {
  int slide = 1;
  std::string text;
};

// A sentence as spoken (see SpeechPieces): its text as the voice got it,
// the index of its slide among the chunk's slides, and where its samples
// lie in the chunk's WAV file.
struct SpokenSentence {
  std::string text;
  std::size_t slide = 0;
  std::uint64_t first_sample = 0;
  std::uint64_t samples = 0;
};

// What speaking a chunk gave.
struct ChunkSpeech {
  // Each of the chunk's slides in order, their samples together making the
  // WAV file's; none when no WAV file is left.
  std::vector<ChunkSlide> slides;
  // The pieces that were left out (and told to the user).
  std::vector<LeftOutPiece> left_out;
  // The sentences spoken, in order, when the chunk was spoken sentence by
  // sentence (or had to be, after a crash).
  std::vector<SpokenSentence> sentences;
};

// Hears, while a worker speaks, how much of the chunk's WAV file is there
// for good, so that its audio can be worked on before the chunk is done.
class SpokenAudioSink {
 public:
  virtual ~SpokenAudioSink() = default;
  // The first `samples` of the WAV file's audio are written and stay.
  virtual void Written(std::uint64_t samples) = 0;
  // Whatever was told before is void: the chunk is spoken afresh, into a
  // new WAV file of the same name, which is told only once it is complete.
  virtual void SpokenAfresh() = 0;
  // After each pass of the wait for a worker (several a second).
  virtual void Pass() = 0;
};

// Speaks the chunk file `chunk_name` of `folder` into a new WAV file
// `wav_name` there with the voice `settings.voice_index` of `engine` (-1: the
// first), which the worker opens by engine and voice name. The worker runs
// in `folder` (entered by its descriptor) and is given the names, so its
// files, like the caller's, stay in the folder that was opened. The chunk's
// first slide is slide `first_slide` of the presentation.
//
// - A worker that dies by a signal (the engine crashed), or whose engine
//   fails on the text (kWorkerSpeakingFailed), fails only this chunk's first
//   attempt: the chunk is spoken again piece by piece (see
//   SpeechPieces), each worker going on after the piece that killed the one
//   before, so only the pieces that kill the engine are left out. The user
//   is told once, naming `source`, and the slide and start of each left-out
//   piece; they are returned. When no piece could be spoken, no WAV file is
//   left.
// - A voice the worker cannot load is told to the user with the advice to
//   pick another one (a warning), and no WAV file is left.
// - Any other failure, a worker stopped from outside (SIGKILL, SIGTERM,
//   SIGINT, SIGHUP) among them, throws talvorin::Error with the worker's
//   reason; no WAV file is left.
// While a worker speaks, `progress` (when given) hears how many bytes of the
// chunk's text are spoken, of how many, as the worker tells it; the last
// call has them all. An exception from `progress` kills the worker on its
// way to the caller. The user is told through `notices`. `worker` is the
// command to start (tests give a stand-in). With `by_sentence` the chunk is
// spoken piece by piece from the start, so that the samples of each
// sentence are known (ChunkSpeech::sentences). `sink`, when given, hears
// how much of the WAV file is written for good as the worker tells it (an
// exception from it kills the worker on its way to the caller, like one
// from `progress`).
using SpeechProgress = std::function<void(std::uint64_t spoken, std::uint64_t total)>;
ChunkSpeech SpeakChunkInWorker(Notices& notices, ChildRegistry& children,
                               const SpeechEngine* engine, const SpeechSettings& settings,
                               const FolderRef& folder, const std::string& chunk_name,
                               const std::string& wav_name, const std::string& source,
                               int first_slide,
                               const std::vector<std::string>& worker = SpeechWorkerCommand(),
                               bool by_sentence = false, const SpeechProgress& progress = {},
                               SpokenAudioSink* sink = nullptr);

// What the user is told about the pieces of `source` that were left out:
// each shown by its slide's number and its first 60 characters, surrounding
// spaces trimmed; after 10 pieces, only how many more there are.
std::string LeftOutMessage(const std::string& source, const std::vector<LeftOutPiece>& pieces);

}  // namespace talvorin

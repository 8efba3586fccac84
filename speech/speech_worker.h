// The speech worker: `talvorin --speak-worker ...`, a short-lived process
// that speaks one chunk file into its WAV file with a fresh speech engine.
//
// Speaking untrusted text runs here rather than in the program itself: an
// engine that crashes (libespeak-ng aborts on some runs of abbreviations)
// takes only the worker with it, and an engine that keeps state between
// calls starts clean for every chunk, so the same text always gives the
// same bytes.
//
// Command line (not listed by --help):
//   --speak-worker CHUNK ENGINE VOICE VOLUME RATE WAV
//       speaks the chunk file CHUNK (see ChunkFileText) with the voice named
//       VOICE of ENGINE ("espeak-ng", "flite", "rhvoice" or "pico") into a
//       new WAV file at WAV, slide by slide (see SlideTexts), each slide's
//       words in blocks of whole sentences of about kWorkerBlockBytes. A
//       slide without words is not spoken and gives 0 samples; a chunk of
//       one short slide without pauses is spoken as one text. A pause (see
//       kPauseMark) becomes that much silence, its words on either side
//       spoken as texts of their own.
//   --speak-worker CHUNK ENGINE VOICE VOLUME RATE SAMPLES --from N
//       speaks the pieces N, N+1, ... of the chunk (see SpeechPieces) one
//       at a time, appending each finished piece's 16-bit samples (no
//       header) to the file SAMPLES and then telling the piece and the size
//       of SAMPLES. A worker that dies inside a piece thus tells which piece
//       killed it, and SAMPLES can be cut back to the last finished piece.
// The worker reports on standard output, one JSON object a line:
//   {"slide": K, "samples": N}   slide K (from 0) of the chunk gave N samples
//   {"piece": K, "size": N}      piece K is done; SAMPLES holds N bytes
//   {"audio": N}                 the first N samples of WAV are written
//                                and stay as they are (slide by slide,
//                                after each block of words)
//   {"spoken": B}                the chunk's text is spoken up to byte B
//   {"failure": TEXT, "errno": E} why it failed (errno only for a system
//                                 error), its last line
// Exit status: 0 done; kWorkerFailed, kWorkerVoiceUnavailable or
// kWorkerSpeakingFailed (the engine failed on the text), after the failure
// line.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace talvorin {

inline constexpr char kSpeechWorkerFlag[] = "--speak-worker";
inline constexpr int kWorkerFailed = 1;
inline constexpr int kWorkerVoiceUnavailable = 2;
inline constexpr int kWorkerSpeakingFailed = 3;

// The longest piece the retry after a crash speaks at once.
inline constexpr std::size_t kWorkerPieceBytes = 400;
// About how much text the worker speaks before it tells how far it is.
inline constexpr std::size_t kWorkerBlockBytes = 1500;

// The texts of the slides a chunk's text holds: the parts between its
// kSlideBreak characters (one part for a text without any).
std::vector<std::string_view> SlideTexts(std::string_view text);

// Whether `text` holds anything but white space.
bool HasWords(std::string_view text);

struct SpeechPiece {
  std::string_view text;
  std::size_t slide = 0;  // index into SlideTexts
  int pause_ms = -1;      // a pause of that length instead of text (see SplitPauses)
};

// The pieces a chunk's text is retried in: the sentences of each slide,
// none longer than kWorkerPieceBytes and none crossing a slide break (which
// belongs to no piece), and its pauses, one piece each. Worker and caller
// must cut alike, so both use this.
std::vector<SpeechPiece> SpeechPieces(std::string_view text);

// Whether `argv` asks for the worker.
bool IsSpeechWorkerCall(int argc, const char* const* argv);

// The worker's body; returns the exit status.
int RunSpeechWorker(int argc, const char* const* argv);

}  // namespace talvorin

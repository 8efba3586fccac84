// One chapter per spoken slide, timed from the samples each slide gave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/mp3_metadata.h"
#include "audio/piece_encoding.h"
#include "conversion/speech_in_worker.h"

namespace talvorin {

// Samples at the start of each encoded piece's decoded MP3 before its first
// input sample: the encoder's delay (576) and the decoder's (529), as the program
// runs the encoder (no Xing/Info frame that would let a player skip them).
inline constexpr std::uint64_t kEncoderDecoderDelay = 1105;

// One chunk of a result, as spoken and encoded.
struct ChunkAudio {
  std::vector<ChunkSlide> slides;    // the slide texts of the chunk, in order
  std::vector<EncodedPiece> pieces;  // the pieces its WAV file was encoded in
  std::vector<SpokenSentence> sentences = {};  // when spoken sentence by sentence
};

// One cue of a timed transcript: a sentence and where it is heard in the
// decoded result; the first cue of each slide carries the slide's chapter
// title as its heading.
struct TranscriptCue {
  std::string heading;  // empty but for a slide's first cue
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

// The chapters of a result joined from `chunks` in order at `rate` Hz. The
// first slide text of the first chunk is slide 0 of `slide_titles` (one per
// slide-list entry, empty for a slide without a title); each further slide
// text of a chunk is the next slide, while the first of a later chunk goes
// on with the slide before. A slide with words that gave samples is a
// chapter, titled by its title or else "Slide N" (N its 1-based position).
// The first chapter starts at 0, each ends where the next starts, the last
// ends with the audio; within, a chapter starts at its slide's first sample,
// found in the encoded piece that holds it.
std::vector<Mp3Chapter> SlideChapters(const std::vector<ChunkAudio>& chunks,
                                      const std::vector<std::string>& slide_titles,
                                      std::uint32_t rate);

// The cues of the sentences of `chunks` (see ChunkAudio::sentences), timed
// as SlideChapters times the slides: from the samples each sentence gave,
// so that they stay on time however long the result. The text is the
// sentence as the voice got it, its first letter a capital.
std::vector<TranscriptCue> SentenceCues(const std::vector<ChunkAudio>& chunks,
                                        const std::vector<std::string>& slide_titles,
                                        std::uint32_t rate);

}  // namespace talvorin

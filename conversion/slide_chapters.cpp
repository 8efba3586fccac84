/*
 * Turns the per-chunk sample counts of spoken slides and sentences into times in the MP3 made by
 * joining the chunks' encoded pieces. DecodedAt maps a sample of a chunk's WAV file to the decoded
 * audio: it adds the decoded lengths of earlier pieces and the fixed delay. DecodedSamples gives
 * each chunk's decoded length, so the chunk starts accumulate. SlideChapters and SentenceCues both
 * walk the chunks in order and count slides the same way: a later chunk's first slide text carries
 * on the slide before.
 */
#include "conversion/slide_chapters.h"

#include <algorithm>
#include <string_view>

#include "util/blanks.h"

namespace talvorin {
namespace {

// A title that is missing or only blanks falls back to the 1-based number, e.g. slide 2 with title
// "  " gives "Slide 3".
std::string ChapterTitle(const std::vector<std::string>& titles, std::size_t slide) {
  if (slide < titles.size() &&
      titles[slide].find_first_not_of(" \t\r\n\v\f") != std::string::npos) {
    return titles[slide];
  }
  return "Slide " + std::to_string(slide + 1);
}

// Where sample `s` of `chunk`'s WAV file lies in the decoded result, the
// chunk starting at `chunk_start` there.
std::uint64_t DecodedAt(const ChunkAudio& chunk, std::uint64_t chunk_start, std::uint64_t s) {
  std::uint64_t piece_start = chunk_start;
  std::uint64_t first = 0;
  for (std::size_t p = 0; p < chunk.pieces.size(); ++p) {
    // Piece 0 is always taken; after that the walk stops at the last piece starting at or before
    // `s`. E.g. pieces starting at 0 and 1000, piece 0 decoding to 2233 samples, s = 1500:
    // chunk_start + 2233 + 1105 + 500.
    if (p > 0 && chunk.pieces[p].first_sample > s) break;
    if (p > 0) piece_start += chunk.pieces[p - 1].decoded_samples;
    first = chunk.pieces[p].first_sample;
  }
  // The min keeps the offset at 0 rather than wrapping when `s` lies before the chosen piece's
  // first sample.
  return piece_start + kEncoderDecoderDelay + (s - std::min(s, first));
}

std::uint64_t DecodedSamples(const ChunkAudio& chunk) {
  std::uint64_t samples = 0;
  for (const EncodedPiece& piece : chunk.pieces) samples += piece.decoded_samples;
  return samples;
}

// The text of a cue: blanks collapsed and trimmed, the first letter a capital.
std::string CueText(std::string_view sentence) {
  std::string text;
  AppendCollapsingBlanks(text, sentence, " \t\r\n\v");
  TrimTrailingSpaces(text);
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

std::vector<TranscriptCue> SentenceCues(const std::vector<ChunkAudio>& chunks,
                                        const std::vector<std::string>& slide_titles,
                                        std::uint32_t rate) {
  std::vector<TranscriptCue> cues;
  std::size_t slides = 0;  // slides begun so far, as SlideChapters counts them
  // No slide has this index, so the first cue that is kept always gets a heading.
  std::size_t last_headed = static_cast<std::size_t>(-1);
  std::uint64_t chunk_start = 0;
  for (const ChunkAudio& chunk : chunks) {
    // The chunk's first slide goes on with the slide before, but in the first chunk.
    const std::size_t first_slide = slides == 0 ? 0 : slides - 1;
    for (const SpokenSentence& sentence : chunk.sentences) {
      const std::size_t slide = first_slide + sentence.slide;
      TranscriptCue cue;
      cue.text = CueText(sentence.text);
      // Skipped before the heading is set, so a slide's heading lands on its first cue with text.
      if (cue.text.empty()) continue;
      if (slide != last_headed) {
        cue.heading = ChapterTitle(slide_titles, slide);
        last_headed = slide;
      }
      cue.start_ms = SamplesToMilliseconds(DecodedAt(chunk, chunk_start, sentence.first_sample), rate);
      cue.end_ms = SamplesToMilliseconds(
          DecodedAt(chunk, chunk_start, sentence.first_sample + sentence.samples), rate);
      cues.push_back(std::move(cue));
    }
    // A chunk without slide texts leaves the count as it was.
    if (!chunk.slides.empty()) slides = first_slide + chunk.slides.size();
    chunk_start += DecodedSamples(chunk);
  }
  return cues;
}

std::vector<Mp3Chapter> SlideChapters(const std::vector<ChunkAudio>& chunks,
                                      const std::vector<std::string>& slide_titles,
                                      std::uint32_t rate) {
  struct Slide {
    std::uint64_t start = 0;  // in the decoded audio
    std::uint64_t samples = 0;
    bool words = false;
  };
  std::vector<Slide> slides;
  std::uint64_t chunk_start = 0;
  for (const ChunkAudio& chunk : chunks) {
    std::uint64_t at = 0;  // in the chunk's WAV file
    for (std::size_t k = 0; k < chunk.slides.size(); ++k) {
      // In a later chunk, the first slide text adds to the last slide and keeps that slide's
      // earlier start.
      if (k > 0 || slides.empty()) slides.push_back({DecodedAt(chunk, chunk_start, at), 0, false});
      slides.back().samples += chunk.slides[k].samples;
      slides.back().words = slides.back().words || chunk.slides[k].words;
      at += chunk.slides[k].samples;
    }
    chunk_start += DecodedSamples(chunk);
  }
  const std::uint64_t end = chunk_start;

  std::vector<Mp3Chapter> chapters;
  std::vector<std::uint64_t> starts;
  for (std::size_t s = 0; s < slides.size(); ++s) {
    // Slides without words or samples get no chapter but still count, so titles keep their slide
    // positions.
    if (!slides[s].words || slides[s].samples == 0) continue;
    const std::uint64_t start =
        starts.empty() ? 0 : std::clamp(slides[s].start, starts.back(), end);
    starts.push_back(start);
    chapters.push_back({ChapterTitle(slide_titles, s), SamplesToMilliseconds(start, rate), 0});
  }
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    chapters[c].end_ms =
        c + 1 < chapters.size() ? chapters[c + 1].start_ms : SamplesToMilliseconds(end, rate);
  }
  return chapters;
}

}  // namespace talvorin

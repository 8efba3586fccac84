#include "conversion/slide_chapters.h"

#include <algorithm>

namespace talvorin {
namespace {

std::string ChapterTitle(const std::vector<std::string>& titles, std::size_t slide) {
  if (slide < titles.size() &&
      titles[slide].find_first_not_of(" \t\r\n\v\f") != std::string::npos) {
    return titles[slide];
  }
  return "Slide " + std::to_string(slide + 1);
}

}  // namespace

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
    std::uint64_t chunk_decoded = 0;
    for (const EncodedPiece& piece : chunk.pieces) chunk_decoded += piece.decoded_samples;
    // Where sample `s` of the chunk's WAV file lies in the decoded result.
    auto decoded_at = [&](std::uint64_t s) {
      std::uint64_t piece_start = chunk_start;
      std::uint64_t first = 0;
      for (std::size_t p = 0; p < chunk.pieces.size(); ++p) {
        if (p > 0 && chunk.pieces[p].first_sample > s) break;
        if (p > 0) piece_start += chunk.pieces[p - 1].decoded_samples;
        first = chunk.pieces[p].first_sample;
      }
      return piece_start + kEncoderDecoderDelay + (s - std::min(s, first));
    };
    std::uint64_t at = 0;  // in the chunk's WAV file
    for (std::size_t k = 0; k < chunk.slides.size(); ++k) {
      if (k > 0 || slides.empty()) slides.push_back({decoded_at(at), 0, false});
      slides.back().samples += chunk.slides[k].samples;
      slides.back().words = slides.back().words || chunk.slides[k].words;
      at += chunk.slides[k].samples;
    }
    chunk_start += chunk_decoded;
  }
  const std::uint64_t end = chunk_start;

  std::vector<Mp3Chapter> chapters;
  std::vector<std::uint64_t> starts;
  for (std::size_t s = 0; s < slides.size(); ++s) {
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

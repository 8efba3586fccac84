// What a finished MP3 carries besides its audio: an ID3v2.4 tag with its
// title, artist, the program that made it and a comment, and a table of
// contents with one chapter per slide. Written and read through TagLib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvorin {

struct Mp3Chapter {
  std::string title;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

struct Mp3Metadata {
  std::string title;
  std::string artist;    // left out when empty
  std::string software;  // "Talvorin <version>"
  std::string comment;   // left out when empty
  // The choices the result was made with (ResultSettingsText), in a
  // user-defined text frame; left out when empty.
  std::string made_with;
  std::vector<Mp3Chapter> chapters;
};

// Writes `metadata` as the ID3v2.4 tag at the start of the MP3 file open for
// reading and writing at `fd`, replacing any tag there; `fd` stays open and
// the caller's. Throws talvorin::Error naming `name` and the reason.
void WriteMp3Metadata(int fd, const std::string& name, const Mp3Metadata& metadata);

// Reads back what WriteMp3Metadata wrote (chapters in table-of-contents
// order); throws talvorin::Error when the file is no MP3.
Mp3Metadata ReadMp3Metadata(const std::string& path);

// Where the audio of an MP3 stream made by the encoder begins: after its ID3
// tag and after the Xing/Info frame that describes the length of this one
// stream, which would misstate the length of a file joined from several.
// (At the program's 22,050 Hz mono the encoder's frames are too small to
// hold that frame, so it writes none; another encoder version or setting
// may.)
// Throws talvorin::Error naming `path` when it holds no MP3 frame.
std::uint64_t AudioStartOffset(const std::string& path);

// How many samples a decoder gets out of the MP3 file at `path`: the sum of
// its frames' samples, counted from their headers (a stream without a
// Xing/Info frame, as the encoder writes at the program's rate). Throws
// talvorin::Error naming `path` when it holds no MP3 frame.
std::uint64_t DecodedSamples(const std::string& path);

// A chapter time in milliseconds from a count of samples at `rate` Hz.
std::uint32_t SamplesToMilliseconds(std::uint64_t samples, std::uint32_t rate);

}  // namespace talvorin

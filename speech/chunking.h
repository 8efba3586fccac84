// Cleaning of extracted text for the speech engine, and cutting of the work
// file into numbered chunk files small enough to be spoken one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_events.h"
#include "core/work_text.h"  // ChunkNumberText, kSlideBreak
#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {

// Location shown by the error report of the chunking procedure.
inline constexpr std::string_view kCutTextFileLocation = "Tessaly2021/08/31.Speak.CutTextFileFSO";

// How large a chunk may grow. A chunk is closed after the line that makes
// its line counter (starting at 1) reach `lines`, or its character count
// reach `characters`; so it holds at most `lines` - 1 lines and may pass
// `characters` by up to one line.
struct ChunkSizeLimits {
  std::int16_t lines = 1300;
  std::int32_t size_units = 500;      // characters / 1024
  std::int32_t characters = 512000;
};

// Limits for speech rate `rate`: rates 0..10 give 1300 lines and 500 units;
// slower rates give 1300 + 125 * rate lines and 500 + 45 * rate units
// (rate -10: 50 lines, 51,200 characters). The rate is first clamped to the
// slider range -10..10.
ChunkSizeLimits ChunkLimits(int rate);

// Path of chunk `number` of `input_path`: the path without its last
// extension, the number zero-padded to at least three digits, ".txt"
// ("/w/output.txt", 7 -> "/w/output007.txt"; 1000 -> "/w/output1000.txt").
std::string ChunkFilePath(const std::string& input_path, int number);

// True for a Windows-1252 code that cleaning keeps: digits, ASCII letters,
// space and the marks ! , . ; ?
bool IsKeptCode(unsigned char code);

// Cleans Windows-1252 bytes in one pass over a 256-entry table: every byte
// that is not kept becomes a space; the length is unchanged.
std::string SanitizeCp1252(std::string_view bytes);

// The same cleaning on UTF-8 text: a character that Windows-1252 carries and
// cleaning does not keep becomes one space; any other character (one the
// code page cannot carry, or a malformed byte) is left as it is. The
// character count is unchanged.
std::string SanitizeText(std::string_view utf8);

// Cleaning for a voice whose language is not English: characters of the
// letter, mark and number categories of every script, space and the marks
// ! , . ; ? stay; any other character, and any malformed byte, becomes one
// space. The character count is unchanged.
std::string SanitizeUnicode(std::string_view utf8);

// Runs of adjacent marks (! , . ; ?) collapse to one before speech, for an
// engine may break on a long run (Flite corrupts its memory on a few hundred
// '?'). A run of dots alone of three or more becomes the ellipsis "...", two
// dots become one; any other run becomes its strongest mark, so that a
// sentence end stays one: '?' over '!' over '.' over ';' over ','
// ("?!?!" -> "?", ".," -> "."). Marks with a space between are separate runs.
// Fed piece by piece: a run that reaches the end of a piece is held back
// until the next piece (or End) shows where it ends.
class MarkRuns {
 public:
  // What `text` (cleaned, in either encoding) gives, up to a run at its end.
  std::string Feed(std::string_view text);
  // The run held back, collapsed; the state is fresh afterwards.
  std::string End();

 private:
  std::size_t length_ = 0;  // marks of the current run
  char strongest_ = 0;
  bool only_dots_ = true;
};

// The whole of `text` with its runs of marks collapsed (see MarkRuns).
std::string CollapseMarkRuns(std::string_view text);

// Removes from UTF-8 text every character Windows-1252 cannot carry (and any
// malformed byte), so that none becomes '?'. Sets `letters` when one of them
// was a letter or a number (of a script the code page lacks; the combining
// accents that may follow a Latin letter do not count).
std::string DropUncarried(std::string_view utf8, bool& letters);

// A UTF-8 chunk file starts with this byte-order mark. A Windows-1252 chunk
// never does (cleaning blanks those bytes), so a chunk file says itself how
// its text is stored.
inline constexpr std::string_view kUtf8ChunkMark = "\xEF\xBB\xBF";

// The text of a chunk file's bytes as UTF-8: after the mark, as it is;
// otherwise decoded from Windows-1252.
std::string ChunkFileText(std::string_view bytes);

// Lower-cases Windows-1252 bytes: A-Z and the code page's upper-case
// accented letters (including S/Z caron, OE ligature and Y diaeresis).
std::string LowerCaseCp1252(std::string_view bytes);

// Cuts the text file `path` into chunk files (see
// ChunkFilePath) and returns how many were made (at least 1, at most
// 32767). Each line (ended by LF or CR LF; a lone CR stays in the line) has
// every "&#xa0;" removed, is lower-cased and cleaned, and is appended to
// the current chunk with nothing between lines; chunk files hold exactly
// those bytes. After a line that fills the chunk a new chunk file is
// created at once, so a cut by the last line leaves an empty last chunk.
// A kSlideBreak in a line is copied into the chunk as it is and counts as
// no character; the text on each side of it is cleaned on its own. Runs of
// marks are collapsed after cleaning (see MarkRuns), also across lines and
// pieces, never across a slide break or a chunk's end.
// The input file is deleted at the end (DeleteFileQuietly). The input is
// read piecewise, so memory stays bounded even for a single huge line.
//
// With `encoding` kWindows1252 (English voices) input and chunks are
// Windows-1252, lines are lower-cased by LowerCaseCp1252 and cleaned by
// SanitizeCp1252. With kUtf8 (every other voice) input and chunks are UTF-8,
// each chunk starting with kUtf8ChunkMark, lines are lower-cased by Unicode's
// simple mapping and cleaned by SanitizeUnicode; the character limit counts
// characters, not bytes.
//
// Failures are reported through the error report under
// kCutTextFileLocation with the number of the failed statement (102 open
// the input, 106 and 130 create a chunk file, 110 read, 118 append, 126
// next chunk number, 128 and 134 close a chunk file; 100-140 in all) and
// the procedure goes on with its next statement. An input that cannot be
// opened or read is reported once and treated as ended (the result is then
// 1, with an empty chunk 1). A chunk file that cannot be created or written
// is reported once; the rest of that chunk's text is dropped. When the
// chunk number would pass 32767, that is reported once and the rest of the
// text stays in chunk 32767.
std::int32_t CutTextFile(Notices& notices, const std::string& path,
                         const ChunkSizeLimits& limits,
                         TextEncoding encoding = TextEncoding::kWindows1252);
// The same for the file `name` of `folder`, its chunk files made there.
std::int32_t CutTextFile(Notices& notices, const FolderRef& folder, const std::string& name,
                         const ChunkSizeLimits& limits, TextEncoding encoding);

// What cutting the run's work text found.
struct CutReport {
  // Numbers (from 1) of the slides where letters or numbers of a script the
  // chunks' encoding cannot carry were left out, in order, each once.
  std::vector<int> slides_with_dropped_letters;
  // Number of the slide each chunk starts in: entry k for chunk k + 1.
  std::vector<int> chunk_first_slide;
  // Whether the chunks hold anything to say: a letter or a number, not
  // only spaces and marks.
  bool has_words = false;
};

// Whether cleaned text (see SanitizeText) holds a letter or a number.
bool HoldsLettersOrNumbers(std::string_view cleaned);

// Cuts the run's work file, which the reader wrote in UTF-8, into chunks
// stored in `encoding`, as CutTextFile does with the limits of speech rate
// `rate`. For kWindows1252 (English voices) every character the code page
// cannot carry is dropped before cleaning (see DropUncarried); for kUtf8
// cleaning already blanks what is no letter, mark or number of any script
// (control characters, private-use and unassigned code points among them).
// Either way no character the voice cannot speak reaches it as '?'.
// Before all that, symbols, addresses and (for English) abbreviations and
// dates are written out in the words of `language`, the voice's language
// tag (see SpokenText); an empty tag leaves the text as it is.
// A pause (see kPauseMark) passes into the chunk as it is, as a slide break
// does: uncounted, uncleaned, ending a run of marks.
std::int32_t CutWorkTextFile(Notices& notices, const FolderRef& folder, const std::string& name,
                             int rate, TextEncoding encoding, CutReport& report,
                             std::string_view language = {});

// What a voice of `language` gets of `text` (UTF-8, as the work file holds
// it) when the chunks are in `encoding`, shown as UTF-8 lines: each
// paragraph (ended by CR or LF) made ready and cleaned as CutWorkTextFile
// does, its blanks collapsed, one line each (none for an empty one); a
// pause shown as "[pause:N]" with N in seconds.
std::string SpokenScriptLines(std::string_view text, TextEncoding encoding,
                              std::string_view language);

// CutTextFile with the limits of speech rate `rate` (SpeechSettings::rate
// in force when the run calls it).
std::int32_t CutTextFileFSO(Notices& notices, const std::string& path, int rate,
                            TextEncoding encoding = TextEncoding::kWindows1252);
std::int32_t CutTextFileFSO(Notices& notices, const FolderRef& folder, const std::string& name,
                            int rate, TextEncoding encoding);

}  // namespace talvorin

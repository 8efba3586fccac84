#include "speech/chunking.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error_report.h"
#include "core/step_table.h"
#include "util/blanks.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text_codec.h"
#include "speech/spoken_text.h"
#include "speech/unicode_text.h"

namespace talvorin {
namespace {

constexpr bool KeptCode(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == ' ' || c == '!' || c == ',' || c == '.' || c == ';' || c == '?';
}

// Byte that each Windows-1252 byte becomes when cleaned.
constexpr std::array<unsigned char, 256> kCleanTable = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = KeptCode(c) ? static_cast<unsigned char>(c) : ' ';
  return t;
}();

// Byte that each Windows-1252 byte becomes when lower-cased.
constexpr std::array<unsigned char, 256> kLowerTable = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c);
  for (unsigned c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c + 32);
  for (unsigned c = 0xC0; c <= 0xDE; ++c) {
    if (c != 0xD7) t[c] = static_cast<unsigned char>(c + 32);  // 0xD7 is the multiplication sign
  }
  t[0x8A] = 0x9A;  // S caron
  t[0x8C] = 0x9C;  // OE ligature
  t[0x8E] = 0x9E;  // Z caron
  t[0x9F] = 0xFF;  // Y diaeresis
  return t;
}();

constexpr std::string_view kNbspEntity = "&#xa0;";

// Removes every occurrence of the entity, left to right, in one pass.
void RemoveNbspEntity(std::string& text) {
  size_t p = text.find(kNbspEntity);
  if (p == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (p != std::string::npos) {
    out.append(text, from, p - from);
    from = p + kNbspEntity.size();
    p = text.find(kNbspEntity, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// Bytes of one line are handed out in pieces of about this size.
constexpr size_t kPieceBytes = 64 * 1024;
constexpr size_t kReadBytes = 64 * 1024;

// Reads a text file line by line, in pieces: a line ends at LF or CR LF (the
// terminator is dropped); a CR without LF stays in the line. A piece that
// does not end its line never ends in a CR (which might start a CR LF) or
// inside a possible "&#xa0;", so the entity can be removed piece by piece.
class LineReader {
 public:
  LineReader(const FolderRef& folder, const std::string& name) : path_(folder.PathOf(name)) {
    fd_ = OpenIn(folder, name, O_RDONLY).Release();
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
      const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
      Close();
      ThrowSystemError("Cannot read", path_, err);
    }
  }
  ~LineReader() { Close(); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // True when no byte is left. A read failure is thrown once; the input
  // counts as ended afterwards.
  bool AtEnd() {
    if (pos_ < buf_.size()) return false;
    if (eof_) return true;
    Fill();
    return pos_ >= buf_.size();
  }

  // The next piece of the current line; `line_done` tells whether the line
  // ends with it. A read failure is thrown with `line_done` set.
  std::string NextPiece(bool& line_done) {
    line_done = true;
    for (;;) {
      const size_t nl = buf_.find('\n', pos_ + scanned_);
      if (nl != std::string::npos) {
        size_t end = nl;
        if (end > pos_ && buf_[end - 1] == '\r') --end;
        std::string piece = buf_.substr(pos_, end - pos_);
        pos_ = nl + 1;
        scanned_ = 0;
        return piece;
      }
      if (eof_) {
        std::string piece = buf_.substr(pos_);
        pos_ = buf_.size();
        scanned_ = 0;
        return piece;
      }
      scanned_ = buf_.size() - pos_;
      if (buf_.size() - pos_ >= kPieceBytes) {
        size_t cut = buf_.size();
        if (buf_[cut - 1] == '\r') --cut;
        for (size_t k = cut; k > pos_ && k + kNbspEntity.size() > cut; --k) {
          if (buf_[k - 1] == '&') {
            cut = k - 1;
            break;
          }
        }
        std::string piece = buf_.substr(pos_, cut - pos_);
        pos_ = cut;
        scanned_ = buf_.size() - pos_;
        line_done = false;
        return piece;
      }
      Fill();
    }
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    eof_ = true;
  }

 private:
  void Fill() {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    const size_t old = buf_.size();
    buf_.resize(old + kReadBytes);
    ssize_t n;
    do {
      n = fd_ < 0 ? 0 : ::read(fd_, buf_.data() + old, kReadBytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int err = errno;
      buf_.clear();
      scanned_ = 0;
      Close();
      ThrowSystemError("Cannot read", path_, err);
    }
    buf_.resize(old + static_cast<size_t>(n));
    if (n == 0) eof_ = true;
  }

  std::string path_;
  int fd_ = -1;
  std::string buf_;
  size_t pos_ = 0;
  size_t scanned_ = 0;  // bytes after pos_ known to hold no LF
  bool eof_ = false;
};

// One chunk file being written. A file that could not be created or written
// is reported once (by the throw) and then takes no more text.
class ChunkWriter {
 public:
  ChunkWriter() = default;
  ~ChunkWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  void Create(const FolderRef& folder, const std::string& name) {
    path_ = folder.PathOf(name);
    buf_.clear();
    failed_ = true;
    fd_ = OpenIn(folder, name, O_WRONLY | O_CREAT | O_TRUNC).Release();
    failed_ = false;
  }

  void Append(std::string_view text) {
    if (failed_ || fd_ < 0) return;
    buf_ += text;
    if (buf_.size() >= kFlushBytes) Flush();
  }

  void Close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    if (!failed_) {
      try {
        Flush();
      } catch (...) {
        fd_ = -1;
        ::close(fd);
        throw;
      }
    }
    fd_ = -1;
    if (::close(fd) != 0 && !failed_) ThrowSystemError("Cannot write", path_, errno);
  }

 private:
  static constexpr size_t kFlushBytes = 64 * 1024;

  void Flush() {
    const std::string data = std::move(buf_);
    buf_.clear();
    try {
      WriteAll(fd_, data, path_);
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  std::string path_;
  std::string buf_;
  int fd_ = -1;
  bool failed_ = false;
};

constexpr std::int16_t kMaxChunkNumber = std::numeric_limits<std::int16_t>::max();

// Number of bytes at the end of `text` that begin a UTF-8 sequence the text
// does not complete (0 to 3).
std::size_t IncompleteUtf8Tail(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

ChunkSizeLimits ChunkLimits(int rate) {
  const int r = std::clamp(rate, -10, 10);
  ChunkSizeLimits limits;
  if (r < 0) {
    limits.lines = static_cast<std::int16_t>(1300 + 125 * r);
    limits.size_units = 500 + 45 * r;
  } else {
    limits.lines = 1300;
    limits.size_units = 500;
  }
  limits.characters = limits.size_units * 1024;
  return limits;
}

std::string ChunkFilePath(const std::string& input_path, int number) {
  return StripExtension(input_path) + ChunkNumberText(number) + ".txt";
}

bool IsKeptCode(unsigned char code) { return KeptCode(code); }

namespace {

// An apostrophe between two letters ("don't", "it’s") is part of the word.
bool IsApostrophe(char32_t cp) { return cp == U'\'' || cp == 0x2019; }
bool IsCp1252Apostrophe(unsigned char code) { return code == '\'' || code == 0x92; }
bool IsCp1252Letter(unsigned char code) {
  return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
         (code >= 0xC0 && code != 0xD7 && code != 0xF7) || code == 0x8A || code == 0x8C ||
         code == 0x8E || code == 0x9A || code == 0x9C || code == 0x9E || code == 0x9F;
}

}  // namespace

std::string SanitizeCp1252(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(kCleanTable[static_cast<unsigned char>(c)]);
  for (size_t i = 1; i + 1 < bytes.size(); ++i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    if (IsCp1252Apostrophe(at(i)) && IsCp1252Letter(at(i - 1)) && IsCp1252Letter(at(i + 1))) {
      out[i] = '\'';
    }
  }
  return out;
}

// Walks `utf8` character by character; each
// character is kept or blanked as `kept(cp)` says, a malformed byte becomes
// `malformed` (itself, or a blank).
template <class Kept>
std::string CleanCharacters(std::string_view utf8, bool keep_malformed,
                            Kept kept) {
  std::string out;
  out.reserve(utf8.size());
  char32_t previous = 0;
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    const size_t len = Utf8SequenceAt(utf8, i, cp);
    if (len == 0) {
      out += keep_malformed ? utf8[i] : ' ';
      ++i;
      previous = 0;
      continue;
    }
    char32_t next = 0;
    if (kept(cp)) {
      out.append(utf8, i, len);
    } else if (IsApostrophe(cp) && IsLetterMarkOrNumber(previous) &&
               i + len < utf8.size() && Utf8SequenceAt(utf8, i + len, next) > 0 &&
               IsLetterMarkOrNumber(next)) {
      out += '\'';
    } else {
      out += ' ';
    }
    previous = cp;
    i += len;
  }
  return out;
}

std::string SanitizeText(std::string_view utf8) {
  // A malformed byte is no character of the code page: it stays as it is.
  return CleanCharacters(utf8, true, [](char32_t cp) {
    const int code = Cp1252CodeOf(cp);
    return code < 0 || KeptCode(static_cast<unsigned>(code));
  });
}

std::string SanitizeUnicode(std::string_view utf8) {
  return CleanCharacters(utf8, false, [](char32_t cp) {
    return cp < 0x80 ? KeptCode(static_cast<unsigned>(cp)) : IsLetterMarkOrNumber(cp);
  });
}

namespace {

// How strongly a mark ends what comes before it; 0 for no mark.
int MarkStrength(char c) {
  switch (c) {
    case '?': return 5;
    case '!': return 4;
    case '.': return 3;
    case ';': return 2;
    case ',': return 1;
    default: return 0;
  }
}

// The combining accents shared by every script (a decomposed Latin letter's
// accent among them).
bool IsCommonCombiningMark(char32_t cp) {
  return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE20 && cp <= 0xFE2F);
}

}  // namespace

std::string MarkRuns::Feed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (const int strength = MarkStrength(c); strength > 0) {
      if (length_ == 0 || strength > MarkStrength(strongest_)) strongest_ = c;
      only_dots_ = (length_ == 0 || only_dots_) && c == '.';
      ++length_;
      continue;
    }
    out += End();
    out += c;
  }
  return out;
}

std::string MarkRuns::End() {
  const std::size_t length = length_;
  length_ = 0;
  if (length == 0) return {};
  if (only_dots_ && length >= 3) return "...";
  return std::string(1, strongest_);
}

std::string CollapseMarkRuns(std::string_view text) {
  MarkRuns runs;
  std::string out = runs.Feed(text);
  return out + runs.End();
}

std::string DropUncarried(std::string_view utf8, bool& letters) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp;
    const std::size_t len = Utf8SequenceAt(utf8, i, cp);
    if (len == 0) {
      ++i;
      continue;
    }
    if (Cp1252CodeOf(cp) >= 0) {
      out.append(utf8, i, len);
    } else if (IsLetterMarkOrNumber(cp) && !IsCommonCombiningMark(cp)) {
      letters = true;
    }
    i += len;
  }
  return out;
}

std::string ChunkFileText(std::string_view bytes) {
  if (bytes.starts_with(kUtf8ChunkMark)) return std::string(bytes.substr(kUtf8ChunkMark.size()));
  return Cp1252ToUtf8(bytes);
}

std::string LowerCaseCp1252(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(kLowerTable[static_cast<unsigned char>(c)]);
  return out;
}

// Numbers of CutTextFile's statements that can fail (the location is
// kCutTextFileLocation).
namespace cut_step {
enum : int {
  kOpenInput = 102,
  kCreateFirstChunk = 106,
  kAtEnd = 108,
  kReadPiece = 110,
  kClean = 116,
  kAppend = 118,
  kChunkCount = 126,
  kCloseFullChunk = 128,
  kCreateNextChunk = 130,
  kCloseLastChunk = 134,
  kCloseInput = 136,
  kDeleteInput = 138,
};
static_assert(DistinctSteps(kOpenInput, kCreateFirstChunk, kAtEnd, kReadPiece, kClean, kAppend,
                            kChunkCount, kCloseFullChunk, kCreateNextChunk, kCloseLastChunk,
                            kCloseInput, kDeleteInput));
}  // namespace cut_step

std::int32_t CutTextFile(Notices& notices, const std::string& path,
                         const ChunkSizeLimits& limits, TextEncoding encoding) {
  return CutTextFile(notices, FolderRef{}, path, limits, encoding);
}

namespace {

// A part of a line (between slide breaks and pauses) made ready for
// cleaning: the "&#xa0;" entity removed, written out in the words of
// `language` (see SpokenText), with `drop_uncarried` what Windows-1252
// cannot carry dropped (setting `letters` when that was a letter or a
// number) and turned into it, lower-cased for chunks in UTF-8 (`utf8`) or
// Windows-1252.
std::string BeforeCleaning(std::string part, std::string_view language, bool drop_uncarried,
                           bool utf8, bool& letters) {
  RemoveNbspEntity(part);
  if (!language.empty()) part = SpokenText(part, language);
  if (drop_uncarried) part = Utf8ToCp1252(DropUncarried(part, letters));
  return utf8 ? LowerCaseUtf8(part) : LowerCaseCp1252(part);
}

// CutTextFile with input in `input` and chunks in `encoding`; what it finds
// goes to `report` when given.
std::int32_t Cut(Notices& notices, const FolderRef& folder, const std::string& name,
                 const ChunkSizeLimits& limits, TextEncoding input_encoding,
                 TextEncoding encoding, CutReport* report, std::string_view language) {
  using namespace cut_step;
  const bool utf8 = encoding == TextEncoding::kUtf8;
  const bool utf8_input = input_encoding == TextEncoding::kUtf8;
  // Only UTF-8 text can hold what Windows-1252 chunks cannot carry.
  const bool drop_uncarried = utf8_input && !utf8;
  int slide = 1;
  MarkRuns runs;
  auto chunk_starts = [&] {
    if (report != nullptr) report->chunk_first_slide.push_back(slide);
  };
  Procedure proc(notices, std::string(kCutTextFileLocation));
  const std::int32_t line_limit = limits.lines;
  const std::int64_t char_limit = limits.characters;
  std::unique_ptr<LineReader> input;
  ChunkWriter chunk;
  std::int16_t n = 1;        // chunk number, also the result
  std::int32_t j = 1;        // line counter of the current chunk, from 1
  std::int64_t t = 0;        // cleaned characters in the current chunk
  bool overflow_reported = false;

  proc.Step(kOpenInput, [&] { input = std::make_unique<LineReader>(folder, name); });
  proc.Step(kCreateFirstChunk, [&] { chunk.Create(folder, ChunkFilePath(name, n)); });
  if (utf8) chunk.Append(kUtf8ChunkMark);
  chunk_starts();
  // The start of a UTF-8 sequence that a piece of a long line cut off.
  std::string carry;
  for (;;) {
    // A failing end test would loop for ever on an unreadable input: it is
    // reported once and ends the loop.
    bool more = false;
    proc.Step(kAtEnd, [&] { more = input != nullptr && !input->AtEnd(); });
    if (!more) break;
    // One line, piece by piece; every piece goes through the same statements.
    bool line_done = false;
    while (!line_done) {
      std::string text;
      line_done = true;
      proc.Step(kReadPiece, [&] { text = input->NextPiece(line_done); });
      text.insert(0, carry);
      carry.clear();
      if (!line_done) {
        if (utf8_input) {
          carry = text.substr(text.size() - IncompleteUtf8Tail(text));
          text.resize(text.size() - carry.size());
        }
        // A pause the piece's end cuts goes whole with the next piece.
        if (utf8_input && std::count(text.begin(), text.end(), kPauseMark) % 2 == 1) {
          const std::size_t open = text.rfind(kPauseMark);
          carry.insert(0, text, open);
          text.resize(open);
        }
      }
      // Pauses are the work text's (UTF-8) alone.
      constexpr char kBreaks[] = {kSlideBreak, kPauseMark, 0};
      const std::string_view breaks(kBreaks, utf8_input ? 2 : 1);
      std::size_t from = 0;
      for (;;) {
        const std::size_t next_break = text.find_first_of(breaks, from);
        std::string part = text.substr(from, next_break - from);
        bool letters = false;
        part = BeforeCleaning(std::move(part), language, drop_uncarried, utf8, letters);
        if (letters && report != nullptr &&
            (report->slides_with_dropped_letters.empty() ||
             report->slides_with_dropped_letters.back() != slide)) {
          report->slides_with_dropped_letters.push_back(slide);
        }
        proc.Step(kClean, [&] { part = utf8 ? SanitizeUnicode(part) : SanitizeCp1252(part); });
        part = runs.Feed(part);
        if (next_break != std::string::npos) part += runs.End();
        if (report != nullptr && !report->has_words) report->has_words = HoldsLettersOrNumbers(part);
        proc.Step(kAppend, [&] { chunk.Append(part); });
        t += static_cast<std::int64_t>(utf8 ? Utf8CharCount(part) : part.size());
        if (next_break == std::string::npos) break;
        if (text[next_break] == kPauseMark) {
          // A pause goes into the chunk as it is; a stray mark goes.
          const std::size_t close = text.find(kPauseMark, next_break + 1);
          if (close == std::string::npos) {
            from = next_break + 1;
            continue;
          }
          proc.Step(kAppend, [&] {
            chunk.Append(std::string_view(text).substr(next_break, close - next_break + 1));
          });
          from = close + 1;
          continue;
        }
        proc.Step(kAppend, [&] { chunk.Append(std::string_view(&kSlideBreak, 1)); });
        ++slide;
        from = next_break + 1;
      }
    }
    ++j;
    if (j >= line_limit || t >= char_limit) {
      if (n == kMaxChunkNumber) {
        // The chunk count must fit 16 bits: the rest stays in this chunk.
        if (!overflow_reported) {
          overflow_reported = true;
          proc.Step(kChunkCount, [&] { throw Error("Overflow: more than 32767 chunks"); });
        }
        continue;
      }
      ++n;
      proc.Step(kAppend, [&] { chunk.Append(runs.End()); });
      proc.Step(kCloseFullChunk, [&] { chunk.Close(); });
      proc.Step(kCreateNextChunk, [&] { chunk.Create(folder, ChunkFilePath(name, n)); });
      if (utf8) chunk.Append(kUtf8ChunkMark);
      chunk_starts();
      j = 1;
      t = 0;
    }
  }
  proc.Step(kAppend, [&] { chunk.Append(runs.End()); });
  proc.Step(kCloseLastChunk, [&] { chunk.Close(); });
  proc.Step(kCloseInput, [&] {
    if (input) input->Close();
  });
  proc.Step(kDeleteInput, [&] { DeleteFileQuietly(folder, name); });
  return n;
}

}  // namespace

std::int32_t CutTextFile(Notices& notices, const FolderRef& folder, const std::string& name,
                         const ChunkSizeLimits& limits, TextEncoding encoding) {
  return Cut(notices, folder, name, limits, encoding, encoding, nullptr, {});
}

bool HoldsLettersOrNumbers(std::string_view cleaned) {
  // Cleaning leaves letters, marks and numbers, spaces and the marks
  // ! , . ; ?: any other ASCII byte, or any byte of a longer UTF-8 sequence,
  // is part of something to say.
  return std::any_of(cleaned.begin(), cleaned.end(), [](char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 0x80 || std::isalnum(code) != 0;
  });
}

std::int32_t CutWorkTextFile(Notices& notices, const FolderRef& folder, const std::string& name,
                             int rate, TextEncoding encoding, CutReport& report,
                             std::string_view language) {
  report = CutReport{};
  return Cut(notices, folder, name, ChunkLimits(rate), TextEncoding::kUtf8, encoding, &report,
             language);
}

std::int32_t CutTextFileFSO(Notices& notices, const std::string& path, int rate,
                            TextEncoding encoding) {
  return CutTextFile(notices, path, ChunkLimits(rate), encoding);
}

std::int32_t CutTextFileFSO(Notices& notices, const FolderRef& folder, const std::string& name,
                            int rate, TextEncoding encoding) {
  return CutTextFile(notices, folder, name, ChunkLimits(rate), encoding);
}

std::string SpokenScriptLines(std::string_view text, TextEncoding encoding,
                              std::string_view language) {
  const bool utf8 = encoding == TextEncoding::kUtf8;
  std::string lines;
  std::string line;
  // Blanks collapse to one, none at a line's ends.
  const auto add = [&line](std::string_view words) { AppendCollapsingBlanks(line, words); };
  const auto end_line = [&] {
    TrimTrailingSpaces(line);
    if (!line.empty()) lines += line + '\n';
    line.clear();
  };
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    for (const ScriptPart& part : SplitPauses(text.substr(from, end - from))) {
      if (part.pause_ms >= 0) {
        add(" [pause:" + SecondsText(part.pause_ms) + "] ");
        continue;
      }
      bool letters = false;
      std::string words = BeforeCleaning(std::string(part.text), language, !utf8, utf8, letters);
      words = CollapseMarkRuns(utf8 ? SanitizeUnicode(words) : SanitizeCp1252(words));
      add(utf8 ? words : Cp1252ToUtf8(words));
    }
    end_line();
    from = end + 1;
  }
  return lines;
}

}  // namespace talvorin

/*
 * Opens a zip archive from a file descriptor or from memory through libzip, indexes its part names
 * with ASCII case folded, and reads whole entries under size limits. A file is served to libzip by
 * FdSource, which answers reads with pread through a read-ahead window. FromFileDescriptor and
 * FromMemory each build a zip source and hand it to FromSource, which opens the archive and passes
 * ownership of the source to it. The constructor fills the name index at once, so Find works from
 * the start. Read checks each entry's declared size against a per-call cap and against a running
 * total kept across all reads of the same archive.
 */
#include "reader/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "util/error.h"

namespace talvorin {
namespace {

// Frees a source only while no archive owns it yet.
struct SourceFreer {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFreer>;

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

// Owns a zip_error_t for the span of one libzip call sequence.
class ZipErrorHolder {
 public:
  // Every zip_error_init is paired with zip_error_fini when the holder goes out of scope.
  ZipErrorHolder() { zip_error_init(&error_); }
  ~ZipErrorHolder() { zip_error_fini(&error_); }
  ZipErrorHolder(const ZipErrorHolder&) = delete;
  ZipErrorHolder& operator=(const ZipErrorHolder&) = delete;
  zip_error_t* get() { return &error_; }
  int code() { return zip_error_code_zip(&error_); }
  std::string text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

// Gives set phrases for the open failures a user can act on; any other code falls back to libzip's
// own text.
std::string DescribeOpenError(ZipErrorHolder& error) {
  switch (error.code()) {
    case ZIP_ER_NOZIP:
      return "corrupt or truncated zip archive (no end of central directory record)";
    case ZIP_ER_INCONS:
      return "corrupt zip archive (inconsistent central directory)";
    case ZIP_ER_MULTIDISK:
      return "split (multi-part) zip archives are not supported";
    case ZIP_ER_MEMORY:
      return "out of memory while opening the zip archive";
    default:
      return "cannot open the zip archive: " + error.text();
  }
}

// Turns a failed open or read of one entry into a message naming the entry.
std::string DescribeEntryError(zip_error_t* error, const std::string& name) {
  const std::string entry = "zip entry '" + name + "'";
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_CRC:
      return "corrupt " + entry + " (checksum mismatch)";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return "corrupt " + entry + " (bad compressed data)";
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
      return "corrupt " + entry + " (inconsistent or truncated)";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
      return entry + " is encrypted";
    case ZIP_ER_COMPNOTSUPP:
      return entry + " uses an unsupported compression method";
    default:
      return "cannot read " + entry + ": " + zip_error_strerror(error);
  }
}

// A zip source reading a file by its descriptor with pread: no seek and no
// stat of the file for every entry opened (libzip's own file source costs
// four system calls an entry), the size known from the start. Small reads
// (an entry's local header, a small entry) come from a window of the file
// read ahead, so that a package of many small parts takes few reads.
struct FdSource {
  // Reads of this size or more bypass the window and go straight to the caller's buffer.
  static constexpr std::size_t kWindow = 64 * 1024;

  // Owned by the source: closed when libzip sends ZIP_SOURCE_FREE.
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  // Holds the last failure, which libzip fetches through ZIP_SOURCE_ERROR.
  zip_error_t error;
  std::unique_ptr<char[]> window = std::make_unique<char[]>(kWindow);
  std::uint64_t window_start = 0;
  std::size_t window_size = 0;

  // Up to `length` bytes at `offset`, or -1 (errno set).
  ssize_t ReadAt(char* out, std::size_t length) {
    // With the window covering bytes 0 to 65536, a read of 100 bytes at offset 1000 is copied from
    // memory; a read at offset 70000 refills the window from 70000 first.
    if (length >= kWindow) return PreadAll(out, length, offset);
    // The window must hold the whole range from offset to offset plus length, else it is read
    // again starting at offset.
    if (offset < window_start || offset + length > window_start + window_size) {
      const ssize_t n = PreadAll(window.get(), kWindow, offset);
      if (n < 0) return -1;
      window_start = offset;
      window_size = static_cast<std::size_t>(n);
    }
    // Can be less than length when the window ends at the end of the file; at the end itself this
    // is 0, which libzip takes as end of data.
    const std::size_t n =
        std::min<std::uint64_t>(length, window_start + window_size - offset);
    std::memcpy(out, window.get() + (offset - window_start), n);
    return static_cast<ssize_t>(n);
  }
  // Repeats pread only when a signal interrupted it; otherwise pread's count or -1 is returned as
  // it is.
  ssize_t PreadAll(char* out, std::size_t length, std::uint64_t at) const {
    ssize_t n;
    do {
      n = ::pread(fd, out, length, static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
    return n;
  }
};

// The callback libzip calls for every operation on the file source; `state` is the FdSource.
zip_int64_t ReadFdSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<FdSource*>(state);
  switch (command) {
    // Each open starts reading again from the start of the file.
    case ZIP_SOURCE_OPEN:
      source->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const ssize_t n = source->ReadAt(static_cast<char*>(data), length);
      if (n < 0) {
        zip_error_set(&source->error, ZIP_ER_READ, errno);
        return -1;
      }
      // Moving the offset by what was returned lets the next READ and TELL continue from there.
      source->offset += static_cast<std::uint64_t>(n);
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    // Only the size is reported, taken from fstat when the source was made.
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) {
        zip_error_set(&source->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = source->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    // libzip's helper works out the new offset from whence and size and fails on a position before
    // the start.
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t offset =
          zip_source_seek_compute_offset(source->offset, source->size, data, length, &source->error);
      if (offset < 0) return -1;
      source->offset = static_cast<std::uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->offset);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    // The source owns both the descriptor and itself, so nothing may touch `source` after this.
    case ZIP_SOURCE_FREE:
      ::close(source->fd);
      zip_error_fini(&source->error);
      delete source;
      return 0;
    // Lists exactly the commands handled above; any other goes to the default and fails.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
                                            -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// zip_discard closes without writing anything back, as the archive is opened read-only.
void ZipArchive::ZipCloser::operator()(zip_t* z) const { zip_discard(z); }

// Indexing here means a corrupt or ambiguous name table fails at construction, not at a later
// lookup.
ZipArchive::ZipArchive(std::unique_ptr<zip_t, ZipCloser> zip, ZipLimits limits)
    : zip_(std::move(zip)), limits_(limits) {
  IndexNames();
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

// Takes ownership of `fd`: it is closed on every failure here, or later by ZIP_SOURCE_FREE.
// Anything but a regular file is refused, since the source reads by position.
ZipArchive ZipArchive::FromFileDescriptor(int fd, ZipLimits limits) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error("cannot read the file");
  }
  // Allocated with new because the callback deletes it on ZIP_SOURCE_FREE.
  auto* state = new FdSource;
  state->fd = fd;
  state->size = static_cast<std::uint64_t>(st.st_size);
  zip_error_init(&state->error);
  ZipErrorHolder error;
  SourcePtr source(zip_source_function_create(ReadFdSource, state, error.get()));
  if (!source) {
    ::close(fd);
    zip_error_fini(&state->error);
    delete state;
    throw Error(DescribeOpenError(error));
  }
  // From here FromSource is responsible for freeing the source.
  return FromSource(source.release(), limits);
}

// With 0 as the free flag libzip does not free `data`, and reads it in place, so the caller's
// bytes must outlive the archive.
ZipArchive ZipArchive::FromMemory(std::span<const unsigned char> data, ZipLimits limits) {
  ZipErrorHolder error;
  SourcePtr source(zip_source_buffer_create(data.data(), data.size(), 0, error.get()));
  if (!source) throw Error(DescribeOpenError(error));
  return FromSource(source.release(), limits);
}

// Takes ownership of `raw_source` whether opening succeeds or not.
ZipArchive ZipArchive::FromSource(zip_source_t* raw_source, ZipLimits limits) {
  SourcePtr source(raw_source);
  ZipErrorHolder error;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
  if (!zip) throw Error(DescribeOpenError(error));  // the source is still ours: freed here
  source.release();                                   // now owned by the archive
  return ZipArchive(std::move(zip), limits);
}

// A count below zero or an entry without a name fails the whole archive.
void ZipArchive::IndexNames() {
  const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
  if (count < 0) throw Error("corrupt zip archive (no entry count)");
  entries_ = static_cast<std::uint64_t>(count);
  folded_.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<std::uint64_t>(i);
    const char* raw = zip_get_name(zip_.get(), index, 0);
    if (raw == nullptr) {
      throw Error("corrupt zip archive (entry " + std::to_string(i) + " has no name)");
    }
    const std::string_view name(raw);
    // Folder entries, whose names end in '/', are not parts and are left out of the index.
    const bool folder = !name.empty() && name.back() == '/';
    if (!folder) {
      // Part names are compared without regard to ASCII case, so two entries
      // differing only in case name the same part.
      // Only the folded names are kept: as no two of them are equal, the
      // entry an exact name finds is the one its folded name finds.
      if (!folded_.emplace(FoldAsciiCase(name), index).second) {
        throw Error("duplicate part name '" + std::string(name) + "' in the zip archive");
      }
    }
  }
}

// For a name of "media/image%201.png" that is not found as it stands, the decoded "media/image
// 1.png" is looked up next; a malformed escape ends the search.
std::optional<std::uint64_t> ZipArchive::Find(std::string_view name) const {
  auto lookup = [this](const std::string& key) -> std::optional<std::uint64_t> {
    if (auto it = folded_.find(FoldAsciiCase(key)); it != folded_.end()) return it->second;
    return std::nullopt;
  };
  if (auto found = lookup(std::string(name))) return found;
  if (name.find('%') != std::string_view::npos) {
    if (auto decoded = PercentDecode(name)) return lookup(*decoded);
  }
  return std::nullopt;
}

// Throws rather than returning a partial entry.
std::string ZipArchive::Read(std::uint64_t index, std::uint64_t max_size) {
  if (index >= entries_) throw Error("no zip entry " + std::to_string(index));
  const char* raw_name = zip_get_name(zip_.get(), index, 0);
  const std::string name = raw_name != nullptr ? raw_name : "#" + std::to_string(index);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    throw Error("corrupt zip entry '" + name + "' (no size)");
  }
  // The tighter of the caller's limit and the archive's own limit applies.
  const std::uint64_t cap = std::min(max_size, limits_.max_entry_size);
  if (st.size > cap) {
    throw Error("part '" + name + "' too large (" + std::to_string(st.size) +
                " bytes declared; possible zip bomb)");
  }
  // Counts what earlier Read calls on this archive took, so many mid-sized parts still stop at the
  // total limit.
  if (total_read_ + st.size > limits_.max_total_size) {
    throw Error("parts too large in total (possible zip bomb) at '" + name + "'");
  }

  FilePtr file(zip_fopen_index(zip_.get(), index, 0));
  if (!file) throw Error(DescribeEntryError(zip_get_error(zip_.get()), name));

  // One byte more than declared: if it arrives, the header lied.
  std::string data(static_cast<std::size_t>(st.size) + 1, '\0');
  std::uint64_t got = 0;
  while (got < data.size()) {
    const zip_int64_t n = zip_fread(file.get(), data.data() + got, data.size() - got);
    if (n < 0) throw Error(DescribeEntryError(zip_file_get_error(file.get()), name));
    // Zero from zip_fread means the entry's data has ended.
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  // For 10 bytes declared, 11 read gives "holds more" and 8 read gives "holds 8".
  if (got != st.size) {
    throw Error("size mismatch / corrupt zip entry '" + name + "' (declared " +
                std::to_string(st.size) + " bytes, " +
                (got > st.size ? "holds more" : "holds " + std::to_string(got)) + ")");
  }
  // Drops the spare byte kept for the over-length check.
  data.resize(static_cast<std::size_t>(got));
  total_read_ += got;
  return data;
}

// Only A to Z are lowered; other bytes, including those of UTF-8 sequences, stay as they are.
std::string FoldAsciiCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Each %XX becomes one byte, with hex digits in either case; any other character is copied
// unchanged.
std::optional<std::string> PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the '%': in "a%2" the '%' is at 1, and 1 plus 2 is not below 3,
    // so it fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The decoded byte can be any value, '/' or NUL included.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace talvorin

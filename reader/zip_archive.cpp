#include "reader/zip_archive.h"

#include <zip.h>

#include <cstdio>
#include <unistd.h>

#include "util/error.h"

namespace talvorin {
namespace {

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

}  // namespace

void ZipArchive::ZipCloser::operator()(zip_t* z) const { zip_discard(z); }

ZipArchive::ZipArchive(std::unique_ptr<zip_t, ZipCloser> zip, ZipLimits limits)
    : zip_(std::move(zip)), limits_(limits) {
  IndexNames();
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::FromFileDescriptor(int fd, ZipLimits limits) {
  FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    throw Error("cannot read the file");
  }
  ZipErrorHolder error;
  SourcePtr source(zip_source_filep_create(file, 0, -1, error.get()));
  if (!source) {
    std::fclose(file);
    throw Error(DescribeOpenError(error));
  }
  return FromSource(source.release(), limits);
}

ZipArchive ZipArchive::FromMemory(std::span<const unsigned char> data, ZipLimits limits) {
  ZipErrorHolder error;
  SourcePtr source(zip_source_buffer_create(data.data(), data.size(), 0, error.get()));
  if (!source) throw Error(DescribeOpenError(error));
  return FromSource(source.release(), limits);
}

ZipArchive ZipArchive::FromSource(zip_source_t* raw_source, ZipLimits limits) {
  SourcePtr source(raw_source);
  ZipErrorHolder error;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
  if (!zip) throw Error(DescribeOpenError(error));  // the source is still ours: freed here
  source.release();                                   // now owned by the archive
  return ZipArchive(std::move(zip), limits);
}

void ZipArchive::IndexNames() {
  const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
  if (count < 0) throw Error("corrupt zip archive (no entry count)");
  names_.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<std::uint64_t>(i);
    const char* raw = zip_get_name(zip_.get(), index, 0);
    if (raw == nullptr) {
      throw Error("corrupt zip archive (entry " + std::to_string(i) + " has no name)");
    }
    std::string name(raw);
    const bool folder = !name.empty() && name.back() == '/';
    if (!folder) {
      // Part names are compared without regard to ASCII case, so two entries
      // differing only in case name the same part.
      if (!exact_.emplace(name, index).second || !folded_.emplace(FoldAsciiCase(name), index).second) {
        throw Error("duplicate part name '" + name + "' in the zip archive");
      }
    }
    names_.push_back(std::move(name));
  }
}

std::optional<std::uint64_t> ZipArchive::Find(std::string_view name) const {
  auto lookup = [this](const std::string& key) -> std::optional<std::uint64_t> {
    if (auto it = exact_.find(key); it != exact_.end()) return it->second;
    if (auto it = folded_.find(FoldAsciiCase(key)); it != folded_.end()) return it->second;
    return std::nullopt;
  };
  if (auto found = lookup(std::string(name))) return found;
  if (name.find('%') != std::string_view::npos) {
    if (auto decoded = PercentDecode(name)) return lookup(*decoded);
  }
  return std::nullopt;
}

std::string ZipArchive::Read(std::uint64_t index, std::uint64_t max_size) {
  const std::string& name = names_.at(index);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    throw Error("corrupt zip entry '" + name + "' (no size)");
  }
  const std::uint64_t cap = std::min(max_size, limits_.max_entry_size);
  if (st.size > cap) {
    throw Error("part '" + name + "' too large (" + std::to_string(st.size) +
                " bytes declared; possible zip bomb)");
  }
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
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  if (got != st.size) {
    throw Error("size mismatch / corrupt zip entry '" + name + "' (declared " +
                std::to_string(st.size) + " bytes, " +
                (got > st.size ? "holds more" : "holds " + std::to_string(got)) + ")");
  }
  data.resize(static_cast<std::size_t>(got));
  total_read_ += got;
  return data;
}

std::string FoldAsciiCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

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
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace talvorin

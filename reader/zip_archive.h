// Read-only access to the entries of a zip archive held in a file or in
// memory, with limits that keep hostile archives (zip bombs, entries whose
// headers lie about their size, duplicate names) from costing unbounded
// memory or time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;

namespace talvorin {

struct ZipLimits {
  // Largest entry Read() accepts, by declared and by actual size.
  std::uint64_t max_entry_size = 128ull << 20;
  // Largest sum of all bytes Read() hands out over the archive's life.
  std::uint64_t max_total_size = 512ull << 20;
};

// Failures throw talvorin::Error whose message is the reason only (the
// caller adds the name of the file being read).
class ZipArchive {
 public:
  // Takes ownership of `fd` (an open, seekable, regular file) in every case.
  static ZipArchive FromFileDescriptor(int fd, ZipLimits limits = {});
  // `data` must outlive the archive; it is not copied.
  static ZipArchive FromMemory(std::span<const unsigned char> data, ZipLimits limits = {});

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // The entry holding the part `name` (no leading '/'): the exact name, else
  // one equal when ASCII case is ignored, and the same again with %XX
  // escapes decoded.
  std::optional<std::uint64_t> Find(std::string_view name) const;
  std::uint64_t size() const { return entries_; }

  // The whole uncompressed content of the entry, checked against its declared
  // size and checksum; at most `max_size` (further capped by the limits).
  std::string Read(std::uint64_t index, std::uint64_t max_size);

 private:
  struct ZipCloser {
    void operator()(zip_t* z) const;
  };
  ZipArchive(std::unique_ptr<zip_t, ZipCloser> zip, ZipLimits limits);
  // Takes ownership of `source`.
  static ZipArchive FromSource(zip_source_t* source, ZipLimits limits);
  void IndexNames();

  std::unique_ptr<zip_t, ZipCloser> zip_;
  ZipLimits limits_;
  std::uint64_t total_read_ = 0;
  std::uint64_t entries_ = 0;
  std::unordered_map<std::string, std::uint64_t> folded_;
};

// ASCII lower case of `text`.
std::string FoldAsciiCase(std::string_view text);
// `text` with %XX escapes decoded; nullopt when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace talvorin

/*
 * Reads the text of a presentation, either from a file or from bytes in memory, and recognises its
 * format by content rather than by name. Input hides where the bytes are, with MemoryInput and
 * FileInput as its two sources. ReadInput looks at the head of the data. An OLE2 file is checked
 * for encryption and then converted as ppt. A zip is read directly when it has an Office Open XML
 * main part; otherwise its OpenDocument type decides whether it is converted or refused. Flat
 * OpenDocument XML is converted as fodp. A conversion copies the bytes into an OfficeConversion,
 * then reads the .pptx it produces through a FileInput. ReadGuarded wraps every failure into an
 * Error that names the input.
 */
#include "pipeline/presentation_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/office_convert.h"
#include "pipeline/ooxml_reader.h"
#include "pipeline/zip_archive.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

// The leading bytes of an OLE2 compound file, the container that legacy PowerPoint files and
// encrypted packages share.
constexpr std::string_view kOle2Signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kOdfPresentationType = "application/vnd.oasis.opendocument.presentation";
constexpr std::string_view kOdfTypePrefix = "application/vnd.oasis.opendocument.";
// All format sniffing looks only at this much of the start, so the flat OpenDocument markers must
// appear within the first 64 KiB.
constexpr std::size_t kHeadSize = 64 * 1024;

// Appended after "reading <kind>" to form the whole message.
const char* const kNeedsOffice =
    " needs LibreOffice (soffice, Debian package libreoffice-impress-nogui), which was not found";

// The bytes of the presentation, wherever they are.
class Input {
 public:
  virtual ~Input() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `n` bytes at `offset`; fewer only at the end.
  virtual std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t n) = 0;
  virtual ZipArchive OpenZip() = 0;

  // Clamped to size() first, then shrunk to what ReadAt actually returned.
  std::string Head(std::size_t n) {
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(n, size())), '\0');
    head.resize(ReadAt(0, head.data(), head.size()));
    return head;
  }

  // Copies the bytes to a new file at `path`.
  void CopyTo(const std::string& path) {
    // O_EXCL makes this fail rather than overwrite an existing file.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) ThrowSystemError("Cannot create", path, errno);
    std::string chunk(1 << 20, '\0');
    // Copies until a read returns nothing, so size() is never consulted here.
    for (std::uint64_t offset = 0;;) {
      const std::size_t n = ReadAt(offset, chunk.data(), chunk.size());
      if (n == 0) break;
      WriteAll(fd.get(), std::string_view(chunk.data(), n), path);
      offset += n;
    }
    if (fd.Close() != 0) ThrowSystemError("Cannot write", path, errno);
  }
};

class MemoryInput : public Input {
 public:
  // The span is not owned: the caller's bytes must outlive this object.
  explicit MemoryInput(std::span<const unsigned char> data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t n) override {
    if (offset >= data_.size()) return 0;
    // Clamps to the bytes that remain; with 100 bytes, offset 90 and n 64, only 10 are copied.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_.size() - offset));
    std::memcpy(buffer, data_.data() + offset, n);
    return n;
  }
  ZipArchive OpenZip() override { return ZipArchive::FromMemory(data_); }

 private:
  std::span<const unsigned char> data_;
};

class FileInput : public Input {
 public:
  explicit FileInput(const std::string& path) {
    // Non-blocking open: a FIFO must not hang the open; it is refused below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Only the reason is thrown; ReadGuarded adds the file's name.
    if (fd_ < 0) throw Error(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      const int e = errno;
      ::close(fd_);
      throw Error(std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw Error(S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "not a regular file");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    // The size is taken once at open time.
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileInput() override { ::close(fd_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  std::uint64_t size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t n) override {
    std::size_t got = 0;
    while (got < n) {
      // pread leaves the file offset alone; short reads loop until n bytes arrive or the end of
      // the file is reached.
      const ssize_t r = ::pread(fd_, buffer + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw Error(std::string("read failed: ") + std::strerror(errno));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }
  ZipArchive OpenZip() override {
    // ZipArchive gets its own close-on-exec duplicate, leaving fd_ for this object's destructor.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw Error(std::strerror(errno));
    return ZipArchive::FromFileDescriptor(fd);
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps, so a text shorter than the prefix compares unequal and never reads past its
  // end.
  return text.substr(0, prefix.size()) == prefix;
}

// Whether an OLE2 compound file holds a stream named "EncryptedPackage": the
// form of a password-protected Office Open XML file. Directory entries are
// 128 bytes, aligned to 128 in the file: name (UTF-16LE, NUL-terminated),
// name length in bytes at 64, object type at 66 (2: stream).
bool HasEncryptedPackage(Input& in) {
  // Interleaving NUL bytes gives UTF-16LE, and two more bytes add the terminator: 16 characters
  // make 34 bytes, which is also the name length checked at offset 64.
  static const std::string kName = [] {
    std::string s;
    for (char c : std::string_view("EncryptedPackage")) {
      s += c;
      s += '\0';
    }
    return s + std::string(2, '\0');
  }();
  constexpr std::size_t kEntry = 128;
  // 8192 entries (1 MiB); because the chunk is a multiple of 128, every entry checked starts on a
  // 128-byte boundary of the file.
  std::string chunk(kEntry * 8192, '\0');
  for (std::uint64_t offset = 0;; offset += chunk.size()) {
    const std::size_t n = in.ReadAt(offset, chunk.data(), chunk.size());
    // Only whole entries are examined; a partial entry at the end of the file is ignored.
    for (std::size_t e = 0; e + kEntry <= n; e += kEntry) {
      const char* entry = chunk.data() + e;
      if (std::memcmp(entry, kName.data(), kName.size()) == 0 &&
          static_cast<unsigned char>(entry[64]) == kName.size() && entry[65] == 0 && entry[66] == 2) {
        return true;
      }
    }
    // A short read means the end of the file was reached without a match.
    if (n < chunk.size()) return false;
  }
}

// The OpenDocument type of a zip without an Office Open XML main part: the
// content of its "mimetype" entry, else the presentation type if its
// manifest names it; empty when it is no OpenDocument file.
std::string OpenDocumentType(ZipArchive& zip) {
  if (const auto index = zip.Find("mimetype")) {
    std::string type = zip.Read(*index, 1024);
    // Cut at the first CR, LF, space or NUL, so a trailing newline after the type still matches.
    type.erase(std::find_if(type.begin(), type.end(),
                            [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\0'; }),
               type.end());
    return type;
  }
  if (const auto index = zip.Find("META-INF/manifest.xml")) {
    const std::string manifest = zip.Read(*index, 16ull << 20);
    // This fallback recognises only the presentation type; any other manifest yields empty text.
    if (manifest.find(kOdfPresentationType) != std::string::npos) {
      return std::string(kOdfPresentationType);
    }
  }
  return {};
}

// Whether the head of a file is a flat (single XML file) OpenDocument
// presentation.
bool IsFlatOpenDocumentPresentation(std::string_view head) {
  // A UTF-8 byte order mark and leading whitespace are skipped; the first remaining character must
  // be '<'.
  if (StartsWith(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  const auto start = head.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || head[start] != '<') return false;
  return head.find("office:document") != std::string_view::npos &&
         head.find(kOdfPresentationType) != std::string_view::npos;
}

// Used for the .pptx that LibreOffice produces, where a missing main part is reported as a
// failure.
std::string ReadPackage(ZipArchive& zip) {
  const auto main = ooxml::FindMainPart(zip);
  if (!main) throw Error("no presentation part (the package names no main document)");
  return ooxml::ReadPresentation(zip, *main);
}

std::string Convert(Input& in, const std::string& extension, const std::string& kind,
                    bool allow_office_conversion) {
  // Checked before PATH is searched, so a disabled conversion is reported as disabled even when
  // LibreOffice is installed.
  if (!allow_office_conversion) {
    throw Error("reading " + kind + " needs conversion by LibreOffice, which is turned off here");
  }
  const std::string office = FindOfficeProgram();
  if (office.empty()) throw Error("reading " + kind + kNeedsOffice);
  // The callback copies the input's bytes into the conversion's folder; the conversion object
  // lives until return, keeping the .pptx in place while it is read.
  OfficeConversion conversion(office, [&in](const std::string& dest) { in.CopyTo(dest); },
                              extension);
  // Only failures while reading the result get this prefix; failures of the conversion itself
  // carry their own message.
  try {
    FileInput converted(conversion.pptx_path());
    ZipArchive zip = converted.OpenZip();
    return ReadPackage(zip);
  } catch (const Error& e) {
    throw Error(std::string("in LibreOffice's conversion to .pptx: ") + e.what());
  }
}

std::string ReadInput(Input& in, bool allow_office_conversion) {
  // An empty input is refused before any sniffing.
  if (in.size() == 0) throw Error("empty file");
  const std::string head = in.Head(kHeadSize);
  // Tested before the zip signature; an encrypted Office Open XML file is an OLE2 container, so it
  // is caught here rather than sent to LibreOffice.
  if (StartsWith(head, kOle2Signature)) {
    if (HasEncryptedPackage(in)) {
      throw Error(
          "encrypted (password-protected) presentation; remove the password and save it again");
    }
    return Convert(in, "ppt", "legacy PowerPoint files (.ppt, .pps, .pot)", allow_office_conversion);
  }
  if (StartsWith(head, "PK")) {
    ZipArchive zip = in.OpenZip();
    // An Office Open XML main part takes precedence over any OpenDocument markers.
    if (const auto main = ooxml::FindMainPart(zip)) return ooxml::ReadPresentation(zip, *main);
    const std::string type = OpenDocumentType(zip);
    // A prefix test, so a type such as the presentation type followed by "-template" is also
    // converted.
    if (StartsWith(type, kOdfPresentationType)) {
      return Convert(in, "odp", "OpenDocument presentations (.odp)", allow_office_conversion);
    }
    // Any other OpenDocument type, such as a text document, is refused with the type named.
    if (StartsWith(type, kOdfTypePrefix)) {
      throw Error("not a presentation: an OpenDocument file of type " + type);
    }
    throw Error("not a presentation: a zip archive without a presentation part");
  }
  if (IsFlatOpenDocumentPresentation(head)) {
    return Convert(in, "fodp", "flat OpenDocument presentations (.fodp)", allow_office_conversion);
  }
  throw Error("not a presentation: no zip signature");
}

// Reads the input `open` gives, turning every failure into an Error that
// names `name`.
std::string ReadGuarded(const std::function<std::unique_ptr<Input>()>& open,
                        const std::string& name, bool allow_office_conversion) {
  try {
    // The input is opened inside the try, so failures while opening are wrapped with the name too.
    const std::unique_ptr<Input> in = open();
    std::string text = ReadInput(*in, allow_office_conversion);
    if (!IsValidUtf8(text)) throw Error("the text read is not valid UTF-8");
    return text;
  } catch (const Error& e) {
    throw Error(DescribeFailure("Cannot read", name, e.what()));
  } catch (const std::bad_alloc&) {
    throw Error(DescribeFailure("Cannot read", name, "out of memory"));
  } catch (const std::exception& e) {
    throw Error(DescribeFailure("Cannot read", name, e.what()));
  }
}

}  // namespace

std::string ReadPresentationText(const std::string& path) {
  // Reading from a path always allows conversion.
  return ReadGuarded([&path] { return std::make_unique<FileInput>(path); }, path, true);
}

std::string ReadPresentationBytes(std::span<const unsigned char> data, const std::string& name,
                                  bool allow_office_conversion) {
  // The span is captured by value, but the bytes it points to are not copied.
  return ReadGuarded([data] { return std::make_unique<MemoryInput>(data); }, name,
                     allow_office_conversion);
}

std::string ExtractPresentationText(const std::string& path, const std::string& work_folder,
                                    TextEncoding encoding) {
  const std::string output = work_folder + "/output.txt";
  // The old output is removed before reading, so a failed read leaves no file there; a file that
  // is already absent is fine.
  if (::unlink(output.c_str()) != 0 && errno != ENOENT) {
    ThrowSystemError("Cannot remove the old", output, errno);
  }
  std::string text = ReadPresentationText(path);
  try {
    WriteTextFile(text, output, encoding);
  } catch (...) {
    ::unlink(output.c_str());  // never leave a partial copy
    throw;
  }
  return text;
}

}  // namespace talvorin

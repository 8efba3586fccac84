#include "reader/presentation_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

#include "core/work_text.h"
#include "reader/odf_reader.h"
#include "reader/office_convert.h"
#include "reader/ooxml_reader.h"
#include "reader/ooxml_xml.h"
#include "reader/zip_archive.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

constexpr std::string_view kOle2Signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kOdfPresentationType = "application/vnd.oasis.opendocument.presentation";
constexpr std::string_view kOdfTypePrefix = "application/vnd.oasis.opendocument.";
constexpr std::size_t kHeadSize = 64 * 1024;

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
  // What identifies the content of a file (FileIdentity); empty in memory.
  virtual std::string Identity() const { return {}; }

  std::string Head(std::size_t n) {
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(n, size())), '\0');
    head.resize(ReadAt(0, head.data(), head.size()));
    return head;
  }

  // Copies the bytes to a new file at `path`.
  void CopyTo(const std::string& path) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) ThrowSystemError("Cannot create", path, errno);
    std::string chunk(1 << 20, '\0');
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
  explicit MemoryInput(std::span<const unsigned char> data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t n) override {
    if (offset >= data_.size()) return 0;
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
    size_ = static_cast<std::uint64_t>(st.st_size);
    identity_ = FileIdentity(st);
  }
  ~FileInput() override { ::close(fd_); }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  std::uint64_t size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t n) override {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, buffer + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw Error(std::string("read failed: ") + std::strerror(errno));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }
  ZipArchive OpenZip() override {
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw Error(std::strerror(errno));
    return ZipArchive::FromFileDescriptor(fd);
  }
  std::string Identity() const override { return identity_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string identity_;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Whether an OLE2 compound file holds a stream named `name` (ASCII).
// Directory entries are 128 bytes, aligned to 128 in the file: name
// (UTF-16LE, NUL-terminated), name length in bytes at 64, object type at 66
// (2: stream).
bool HasOle2Stream(Input& in, std::string_view name) {
  std::string wanted;
  for (char c : name) {
    wanted += c;
    wanted += '\0';
  }
  wanted.append(2, '\0');
  constexpr std::size_t kEntry = 128;
  std::string chunk(kEntry * 8192, '\0');
  for (std::uint64_t offset = 0;; offset += chunk.size()) {
    const std::size_t n = in.ReadAt(offset, chunk.data(), chunk.size());
    for (std::size_t e = 0; e + kEntry <= n; e += kEntry) {
      const char* entry = chunk.data() + e;
      if (std::memcmp(entry, wanted.data(), wanted.size()) == 0 &&
          static_cast<unsigned char>(entry[64]) == wanted.size() && entry[65] == 0 &&
          entry[66] == 2) {
        return true;
      }
    }
    if (n < chunk.size()) return false;
  }
}

// A password-protected Office Open XML file is an OLE2 file holding an
// "EncryptedPackage" stream; an encrypted legacy PowerPoint file holds an
// "EncryptedSummary" stream beside its document.
bool IsEncryptedOle2(Input& in) {
  return HasOle2Stream(in, "EncryptedPackage") || HasOle2Stream(in, "EncryptedSummary");
}

// Whether the manifest of an OpenDocument package describes an encrypted
// part (a manifest:encryption-data element). A manifest that cannot be read
// is left to LibreOffice.
bool HasEncryptedParts(ZipArchive& zip) {
  constexpr std::string_view kManifestNs = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
  const auto index = zip.Find("META-INF/manifest.xml");
  if (!index) return false;
  try {
    std::string bytes = zip.Read(*index, 16ull << 20);
    pugi::xml_document doc;
    ooxml::ParsePart(bytes, doc, "manifest", [&] { return zip.Read(*index, 16ull << 20); });
    // The namespace each prefix stands for where an element declares it
    // ("" for the default namespace), each element's declarations read once:
    // the manifest's size bounds the work, however many elements and
    // declarations it has.
    using Declarations = std::unordered_map<std::string_view, std::string_view>;
    const auto declarations = [](pugi::xml_node node) {
      Declarations found;
      for (const pugi::xml_attribute a : node.attributes()) {
        const std::string_view name = a.name();
        if (name == "xmlns") {
          found.emplace("", a.value());
        } else if (name.starts_with("xmlns:")) {
          found.emplace(name.substr(6), a.value());
        }
      }
      return found;
    };
    const pugi::xml_node root = doc.document_element();
    const Declarations root_declares = declarations(root);
    for (pugi::xml_node entry : root.children()) {
      std::optional<Declarations> entry_declares;
      for (pugi::xml_node data : entry.children()) {
        const std::string_view name = data.name();
        const auto colon = name.find(':');
        const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        if (local != "encryption-data") continue;
        const std::string_view prefix = colon == std::string_view::npos ? "" : name.substr(0, colon);
        // The nearest declaration of the prefix: the element's own, its
        // entry's, the manifest's.
        std::optional<std::string_view> ns;
        for (const pugi::xml_attribute a : data.attributes()) {
          const std::string_view attribute = a.name();
          if (prefix.empty() ? attribute == "xmlns"
                             : attribute.starts_with("xmlns:") && attribute.substr(6) == prefix) {
            ns = a.value();
            break;
          }
        }
        if (!ns) {
          if (!entry_declares) entry_declares = declarations(entry);
          const std::array<const Declarations*, 2> nearest = {&*entry_declares, &root_declares};
          for (const Declarations* d : nearest) {
            if (const auto at = d->find(prefix); at != d->end()) {
              ns = at->second;
              break;
            }
          }
        }
        if (ns == kManifestNs) return true;
      }
    }
  } catch (const Error&) {
  }
  return false;
}

constexpr const char* kEncrypted =
    "encrypted (password-protected) presentation; remove the password and save it again";

// The OpenDocument type of a zip without an Office Open XML main part: the
// content of its "mimetype" entry, else the presentation type if its
// manifest names it; empty when it is no OpenDocument file.
std::string OpenDocumentType(ZipArchive& zip) {
  if (const auto index = zip.Find("mimetype")) {
    std::string type = zip.Read(*index, 1024);
    type.erase(std::find_if(type.begin(), type.end(),
                            [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\0'; }),
               type.end());
    return type;
  }
  if (const auto index = zip.Find("META-INF/manifest.xml")) {
    const std::string manifest = zip.Read(*index, 16ull << 20);
    if (manifest.find(kOdfPresentationType) != std::string::npos) {
      return std::string(kOdfPresentationType);
    }
  }
  return {};
}

// Whether the head of a file is a flat (single XML file) OpenDocument
// presentation.
bool IsFlatOpenDocumentPresentation(std::string_view head) {
  // UTF-16 (with its byte order mark, as XML asks) is looked at as UTF-8.
  std::string utf8;
  if (StartsWith(head, "\xFF\xFE") || StartsWith(head, "\xFE\xFF")) {
    std::string units(head.substr(2));
    if (head[0] == '\xFE') {
      for (std::size_t k = 0; k + 1 < units.size(); k += 2) std::swap(units[k], units[k + 1]);
    }
    utf8 = Utf16LeToUtf8(units);
    head = utf8;
  }
  if (StartsWith(head, "\xEF\xBB\xBF")) head.remove_prefix(3);
  const auto start = head.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || head[start] != '<') return false;
  return head.find("office:document") != std::string_view::npos &&
         head.find(kOdfPresentationType) != std::string_view::npos;
}

struct LegacyFormat {
  const char* extension;  // of the copy LibreOffice converts
  const char* kind;       // for messages
};
constexpr LegacyFormat kLegacyPowerPoint = {"ppt", "legacy PowerPoint files (.ppt, .pps, .pot)"};

// How a file is read: a package the reader reads itself (Office Open XML
// when it has a main part, else OpenDocument), a flat OpenDocument file, or
// a legacy format that LibreOffice converts first.
struct Route {
  std::optional<ZipArchive> zip;
  std::string main_part;
  const LegacyFormat* legacy = nullptr;
  bool flat = false;

  static Route Legacy(const LegacyFormat& format) { return Route{std::nullopt, {}, &format}; }
};

// Throws talvorin::Error(reason) for what is no presentation that can be read.
Route RouteOf(Input& in) {
  if (in.size() == 0) throw Error("empty file");
  const std::string head = in.Head(kHeadSize);
  if (StartsWith(head, kOle2Signature)) {
    if (IsEncryptedOle2(in)) throw Error(kEncrypted);
    return Route::Legacy(kLegacyPowerPoint);
  }
  if (StartsWith(head, "PK")) {
    ZipArchive zip = in.OpenZip();
    if (auto main = ooxml::FindMainPart(zip)) return Route{std::move(zip), std::move(*main), nullptr};
    const std::string type = OpenDocumentType(zip);
    if (StartsWith(type, kOdfPresentationType)) {
      if (HasEncryptedParts(zip)) throw Error(kEncrypted);
      return Route{std::move(zip), {}, nullptr};
    }
    if (StartsWith(type, kOdfTypePrefix)) {
      throw Error("not a presentation: an OpenDocument file of type " + type);
    }
    throw Error("not a presentation: a zip archive without a presentation part");
  }
  if (IsFlatOpenDocumentPresentation(head)) return Route{std::nullopt, {}, nullptr, true};
  // An XML file whose root element lies beyond the first bytes (a long
  // prolog of comments) is looked at as far as a document is read.
  if (in.size() > head.size() && in.size() <= ooxml::kMaxXmlPartSize &&
      head.find('<') != std::string::npos &&
      IsFlatOpenDocumentPresentation(in.Head(static_cast<std::size_t>(in.size())))) {
    return Route{std::nullopt, {}, nullptr, true};
  }
  throw Error("not a presentation: no zip signature");
}

ooxml::PresentationContent ReadPackage(ZipArchive& zip, const ooxml::ReadOptions& options) {
  const auto main = ooxml::FindMainPart(zip);
  if (!main) throw Error("no presentation part (the package names no main document)");
  return ooxml::ReadPresentationContent(zip, *main, options);
}

ooxml::PresentationContent ReadConverted(const std::string& pptx,
                                         const ooxml::ReadOptions& options) {
  try {
    FileInput converted(pptx);
    ZipArchive zip = converted.OpenZip();
    ooxml::ReadOptions as_converted = options;
    as_converted.untitled_slides_lost_their_titles = true;
    return ReadPackage(zip, as_converted);
  } catch (const Error& e) {
    throw Error(std::string("in LibreOffice's conversion to .pptx: ") + e.what());
  }
}

// Tells that LibreOffice opened the file with the network this process has:
// once for all the reads of `office_runs`, else once for this read.
void TellWithoutNetwork(LegacyConversions* office_runs, const ooxml::ReadOptions& options) {
  if (!options.notice || (office_runs != nullptr && !office_runs->FirstWithoutNetwork())) return;
  options.notice(
      "LibreOffice opened it without network isolation (this system lets no network namespace "
      "be made); its proxy settings point at a closed port of this machine, so what the "
      "document links to elsewhere is not fetched");
}

// The work folder a conversion happens in is `office`'s context when
// given, else `context`; neither: formats that need LibreOffice are refused.
ooxml::PresentationContent Convert(Input& in, const LegacyFormat& format, RunContext* context,
                                   LegacyConversions* office_runs,
                                   const ooxml::ReadOptions& options) {
  if (office_runs != nullptr) context = &office_runs->context();
  if (context == nullptr) {
    throw Error(std::string("reading ") + format.kind +
                " needs conversion by LibreOffice, which is turned off here");
  }
  const std::string office = FindOfficeProgram();
  if (office.empty()) throw Error(std::string("reading ") + format.kind + kNeedsOffice);
  const std::string identity = in.Identity();
  const std::optional<OfficeCache> cache = identity.empty() ? std::nullopt : KeptConversions();
  if (cache) {
    if (const auto kept = cache->Find(identity)) {
      if (!kept->refusal.empty()) throw Error(kept->refusal);
      return ReadConverted(kept->pptx, options);
    }
  }
  if (office_runs != nullptr && !identity.empty()) {
    bool isolated = true;
    if (const std::string pptx = office_runs->Prepared(identity, &isolated); !pptx.empty()) {
      if (!isolated) TellWithoutNetwork(office_runs, options);
      return ReadConverted(pptx, options);
    }
  }
  try {
    OfficeConversion conversion(office, context->Folder(),
                                [&in](const std::string& dest) { in.CopyTo(dest); },
                                format.extension, std::chrono::seconds(120),
                                office_runs != nullptr ? office_runs->watch() : OfficeWatch{});
    if (cache) cache->KeepResult(identity, conversion.pptx_path());
    if (!conversion.network_isolated()) TellWithoutNetwork(office_runs, options);
    return ReadConverted(conversion.pptx_path(), options);
  } catch (const ConversionRefused& e) {
    if (cache) cache->KeepRefusal(identity, e.what());
    throw;
  }
}

ooxml::PresentationContent ReadInput(Input& in, RunContext* context, LegacyConversions* office,
                                     const ooxml::ReadOptions& options) {
  Route route = RouteOf(in);
  if (route.legacy != nullptr) return Convert(in, *route.legacy, context, office, options);
  if (route.flat) {
    if (in.size() > ooxml::kMaxXmlPartSize) {
      throw Error("the document is too large (" + std::to_string(in.size()) + " bytes; at most " +
                  std::to_string(ooxml::kMaxXmlPartSize) + " are read)");
    }
    std::string bytes = in.Head(static_cast<std::size_t>(in.size()));
    return odf::ReadFlat(
        bytes, [&in] { return in.Head(static_cast<std::size_t>(in.size())); }, options);
  }
  if (route.main_part.empty()) return odf::ReadPackage(*route.zip, options);
  return ooxml::ReadPresentationContent(*route.zip, route.main_part, options);
}

// Control characters of a document's text become spaces, byte for byte (a
// C1 control, two bytes of UTF-8, two spaces), so that the offsets of the
// slides stay: a form feed or group separator in slide text would read as
// a slide break or a pause of the work file, and an escape would reach a
// terminal. The reader's own tab, line feed, vertical tab (a line break)
// and carriage return (a paragraph's end) stay.
void ReplaceControlCharacters(std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\r') || c == 0x7F) {
      text[i] = ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      text[i] = ' ';
      text[i + 1] = ' ';
      ++i;
    }
  }
}

void ReplaceControlCharacters(ooxml::PresentationContent& content) {
  ReplaceControlCharacters(content.text);
  for (std::string& title : content.titles) ReplaceControlCharacters(title);
  ReplaceControlCharacters(content.title);
  ReplaceControlCharacters(content.author);
}

// Reads the input `open` gives, turning every failure into an Error that
// names `name`.
ooxml::PresentationContent ReadGuarded(const std::function<std::unique_ptr<Input>()>& open,
                                       const std::string& name, RunContext* context,
                                       LegacyConversions* office = nullptr,
                                       const ooxml::ReadOptions& options = {}) {
  try {
    const std::unique_ptr<Input> in = open();
    // Streamed text is checked piece by piece, before it is handed on.
    ooxml::ReadOptions checked = options;
    if (options.sink) {
      checked.sink = [&options](std::string_view piece) {
        if (!IsValidUtf8(piece)) throw Error("the text read is not valid UTF-8");
        std::string text(piece);
        ReplaceControlCharacters(text);
        options.sink(text);
      };
    }
    ooxml::PresentationContent content = ReadInput(*in, context, office, checked);
    if (!IsValidUtf8(content.text)) throw Error("the text read is not valid UTF-8");
    ReplaceControlCharacters(content);
    return content;
  } catch (const Error& e) {
    throw Error("Cannot read", name, e.what());
  } catch (const std::bad_alloc&) {
    throw Error("Cannot read", name, "out of memory");
  } catch (const std::exception& e) {
    throw Error("Cannot read", name, e.what());
  }
}

}  // namespace

LegacyConversions::LegacyConversions(RunContext& context, OfficeWatch watch, Upcoming upcoming)
    : context_(context), watch_(watch), upcoming_(std::move(upcoming)) {}

LegacyConversions::~LegacyConversions() = default;

std::string LegacyConversions::Prepared(const std::string& identity, bool* isolated) {
  const auto found = [&] {
    if (batch_ == nullptr) return std::string();
    if (isolated != nullptr) *isolated = batch_->network_isolated();
    return batch_->Find(identity);
  };
  if (std::string pptx = found(); !pptx.empty()) return pptx;
  if (!upcoming_ || !tried_.insert(identity).second) return {};
  // The earlier batch's results are all read by now, or were left out.
  batch_.reset();
  const std::optional<OfficeCache>& kept = KeptConversions();
  batch_ = PrepareLegacyConversions(upcoming_(), context_, kept ? &*kept : nullptr, watch_,
                                    kFilesPerOfficeStart, &tried_);
  return found();
}

std::string ReadPresentationText(const std::string& path, LegacyConversions* office) {
  return ReadPresentationContent(path, {}, office).text;
}

std::string ReadPresentationText(const std::string& path, RunContext& context) {
  return ReadPresentationContent(path, {}, context).text;
}

ooxml::PresentationContent ReadPresentationContent(const std::string& path,
                                                   const ooxml::ReadOptions& options,
                                                   LegacyConversions* office) {
  RunContext own;
  return ReadGuarded([&path] { return std::make_unique<FileInput>(path); }, path, &own, office,
                     options);
}

ooxml::PresentationContent ReadPresentationContent(const std::string& path,
                                                   const ooxml::ReadOptions& options,
                                                   RunContext& context) {
  return ReadGuarded([&path] { return std::make_unique<FileInput>(path); }, path, &context,
                     nullptr, options);
}

void StreamPresentationText(const std::string& path,
                            const std::function<void(std::string_view)>& sink,
                            LegacyConversions* office, bool notes,
                            const std::function<void(const std::string&)>& notice) {
  ooxml::ReadOptions options;
  options.notes = notes;
  options.sink = sink;
  options.notice = notice;
  RunContext own;
  ReadGuarded([&path] { return std::make_unique<FileInput>(path); }, path, &own, office, options);
}

std::unique_ptr<OfficeBatch> PrepareLegacyConversions(const std::vector<std::string>& paths,
                                                      RunContext& context, const OfficeCache* kept,
                                                      const OfficeWatch& watch, std::size_t limit,
                                                      std::set<std::string>* taken) {
  std::vector<OfficeBatch::Item> items;
  std::set<std::string> batched;
  for (const std::string& path : paths) {
    if (items.size() >= limit) break;
    try {
      auto in = std::make_unique<FileInput>(path);
      const Route route = RouteOf(*in);
      if (route.legacy == nullptr) continue;
      const std::string identity = in->Identity();
      if (kept && kept->Find(identity)) continue;
      if (!batched.insert(identity).second) continue;  // the same file named twice
      // Opened again when copied, so that a long list does not hold a
      // descriptor for each file; a file changed meanwhile gets an empty
      // copy, which gives no result.
      items.push_back({identity,
                       [path, identity](const std::string& dest) {
                         FileInput again(path);
                         if (again.Identity() == identity) {
                           again.CopyTo(dest);
                         } else {
                           MemoryInput({}).CopyTo(dest);
                         }
                       },
                       route.legacy->extension});
    } catch (const std::exception&) {
      // Read on its own, the file gives its reason.
    }
  }
  if (taken != nullptr) taken->insert(batched.begin(), batched.end());
  const std::string office = FindOfficeProgram();
  if (items.size() < 2 || office.empty()) return nullptr;
  try {
    auto batch = std::make_unique<OfficeBatch>(office, context.Folder(), items,
                                               std::chrono::seconds(120),
                                               std::chrono::seconds(30), watch);
    if (kept) {
      for (const OfficeBatch::Item& item : items) {
        if (const std::string pptx = batch->Find(item.key); !pptx.empty()) {
          kept->KeepResult(item.key, pptx);
        }
      }
    }
    return batch;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string ReadPresentationBytes(std::span<const unsigned char> data, const std::string& name,
                                  bool allow_office_conversion) {
  RunContext own;
  return ReadGuarded([data] { return std::make_unique<MemoryInput>(data); }, name,
                     allow_office_conversion ? &own : nullptr)
      .text;
}

namespace {

// The work file the extracted text goes to.
constexpr char kWorkText[] = "output.txt";

// The work folder, its earlier text removed.
FolderRef FreshWorkText(RunContext& context) {
  const FolderRef folder = context.Folder();
  if (::unlinkat(folder.fd, kWorkText, 0) != 0 && errno != ENOENT) {
    ThrowSystemError("Cannot remove the old", folder.PathOf(kWorkText), errno);
  }
  return folder;
}

void WriteWorkText(std::string_view text, const FolderRef& folder, TextEncoding encoding) {
  try {
    WriteTextFile(text, folder, kWorkText, encoding);
  } catch (...) {
    ::unlinkat(folder.fd, kWorkText, 0);  // never leave a partial copy
    throw;
  }
}

}  // namespace

std::string ExtractPresentationText(const std::string& path, RunContext& context,
                                    TextEncoding encoding, LegacyConversions* office) {
  const FolderRef folder = FreshWorkText(context);
  std::string text = office != nullptr ? ReadPresentationText(path, office)
                                       : ReadPresentationText(path, context);
  WriteWorkText(text, folder, encoding);
  return text;
}

std::string ReadingNotice(const std::string& path, const std::string& notice) {
  return "Reading '" + path + "': " + notice + ".";
}

std::string TextWithSlideBreaks(const ooxml::PresentationContent& content,
                                std::string_view between) {
  std::string text;
  text.reserve(content.text.size() + content.slides.size() * (1 + between.size()));
  std::uint64_t from = 0;
  for (std::size_t i = 0; i < content.slides.size(); ++i) {
    const std::uint64_t end = std::min<std::uint64_t>(content.slides[i].end, content.text.size());
    text.append(content.text, from, end - std::min(from, end));
    from = std::max(from, end);
    if (i + 1 < content.slides.size()) {
      text += between;
      text += kSlideBreak;
    }
  }
  text.append(content.text, std::min<std::uint64_t>(from, content.text.size()));
  return text;
}

void RewriteSlides(ooxml::PresentationContent& content, const SlideRewrite& rewrite) {
  std::string text;
  text.reserve(content.text.size());
  std::uint64_t from = 0;
  for (ooxml::SlideMark& mark : content.slides) {
    const std::uint64_t end = std::clamp<std::uint64_t>(mark.end, from, content.text.size());
    text += rewrite(std::string_view(content.text).substr(from, end - from));
    from = end;
    mark.end = text.size();
  }
  if (from < content.text.size()) text += rewrite(std::string_view(content.text).substr(from));
  content.text = std::move(text);
}

ooxml::PresentationContent ExtractPresentationContent(const std::string& path,
                                                      RunContext& context,
                                                      TextEncoding encoding,
                                                      const ooxml::ReadOptions& options,
                                                      LegacyConversions* office,
                                                      const PrepareRewrite& prepare,
                                                      std::string_view between_slides) {
  const FolderRef folder = FreshWorkText(context);
  ooxml::PresentationContent content = office != nullptr
                                           ? ReadPresentationContent(path, options, office)
                                           : ReadPresentationContent(path, options, context);
  if (prepare) {
    if (const SlideRewrite rewrite = prepare(content)) RewriteSlides(content, rewrite);
  }
  std::string text = TextWithSlideBreaks(content, between_slides);
  if (CapPauses(text) && options.notice) {
    options.notice("its pauses add up to more than " +
                   std::to_string(kMaxPresentationPauseMilliseconds / 60000) +
                   " minutes; the pauses after that are left out");
  }
  WriteWorkText(text, folder, encoding);
  return content;
}

}  // namespace talvorin

#include "filelist/folder_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "filelist/add_folder.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

// A system failure that keeps its error number, so that the folder
// collection can tell refused and vanished folders from other failures.
class SystemFailure : public Error {
 public:
  SystemFailure(std::string_view action, std::string_view path, int errnum)
      : Error(DescribeFailure(action, path, std::strerror(errnum))), errnum_(errnum) {}
  int errnum() const { return errnum_; }

 private:
  int errnum_;
};

// Error numbers of the folder-failure rule: 70 permission denied, 76 path
// not found, 0 for any other failure.
int FolderErrorNumber(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SystemFailure& e) {
    switch (e.errnum()) {
      case EACCES:
      case EPERM:
        return 70;
      case ENOENT:
      case ENOTDIR:
        return 76;
      default:
        return 0;
    }
  } catch (...) {
    return 0;
  }
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Listing order: letters regardless of case, then plain byte order.
bool ListingLess(const std::string& a, const std::string& b) {
  const auto mismatch = std::lexicographical_compare_three_way(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(FoldAscii(x)) <=> static_cast<unsigned char>(FoldAscii(y));
      });
  if (mismatch != 0) return mismatch < 0;
  return a < b;
}

// Code points of UTF-8 text, letters folded to lower case; a malformed byte
// stands for itself.
std::u32string FoldedCodePoints(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t len = Utf8SequenceAt(text, i, cp);
    if (len == 0) {
      // A lone byte, never equal to a character.
      out += static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (cp >= 'A' && cp <= 'Z') cp += 32;
    out += cp;
    i += len;
  }
  return out;
}

// Lists the names of the entries of `folder` that are folders (links
// followed), "." and ".." included, sorted. Throws SystemFailure.
std::vector<std::string> ListSubFolderNames(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) throw SystemFailure("Cannot list", folder, errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw SystemFailure("Cannot list", folder, errno);
      break;
    }
    const std::string name = entry->d_name;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_folder = ::stat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_folder) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), ListingLess);
  return names;
}

// Attributes, throwing SystemFailure.
std::int32_t AttributesOrThrow(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == kSeparator) p.pop_back();
  struct stat lst {};
  if (::lstat(p.c_str(), &lst) != 0) throw SystemFailure("Cannot examine", path, errno);
  struct stat st = lst;
  std::int32_t attrs = 0;
  if (S_ISLNK(lst.st_mode)) {
    attrs |= kAttrReparsePoint;
    if (::stat(p.c_str(), &st) != 0) st = lst;  // a dangling link
  }
  if (S_ISDIR(st.st_mode)) attrs |= kAttrDirectory;
  if (S_ISREG(st.st_mode)) attrs |= kAttrArchive;
  if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) attrs |= kAttrReadOnly;
  if (FileNameOf(p).starts_with('.')) attrs |= kAttrHidden;
  return attrs;
}

bool IsSkippedFolderAttributes(std::int32_t attrs) {
  return attrs == kAttrHiddenSystemFolder || attrs == kAttrHiddenSystemLinkFolder;
}

// Numbers of the sub-folder collection's statements that can fail (the
// location is kSubDirectoriesLocation).
namespace subfolder_step {
enum : int {
  kDescend = 150,
  kStillFolder = 154,
  kNotSkipped = 158,
};
static_assert(DistinctSteps(kDescend, kStillFolder, kNotSkipped));
}  // namespace subfolder_step

void ScanFolderTreeWith(FileList& list, Notices& notices, Procedure& steps,
                        const std::string& folder, const std::string& pattern, LinksOutside links,
                        const std::function<void()>& each_folder) {
  using namespace scan_step;
  std::vector<std::string> folders(1, folder + kSeparator);
  steps.Step(kCollectFolders,
             [&] { GetSubDirectories2016(notices, folders, true, links, each_folder); });
  for (const std::string& f : folders) {
    const std::string d = f.substr(0, f.size() - 1);
    for (const std::string& name : ListFolderFiles(d, pattern)) {
      if (name.starts_with('~')) continue;
      const std::string p = d + kSeparator + name;
      // The listing holds openable files only.
      if (steps.Test(kAddFile, [&] { return FileAttributesOf(p) != kAttrHiddenArchiveFile; })) {
        steps.Step(kAddFile, [&] { list.Append(NormalizeSeparators(p)); });
      }
    }
  }
}

}  // namespace

std::int32_t FileAttributesOf(const std::string& path) { return AttributesOrThrow(path); }

bool IsRootFolder(std::string_view path) {
  if (path.empty() || path.front() != kSeparator) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(kSeparator, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") return false;
    start = end + 1;
  }
  return true;
}

bool NameHasUnsafeChars(std::string_view name) {
  for (const char c : Utf8ToCp1252(name)) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || (code >= 127 && code <= 159) || code == '?') return true;
  }
  return false;
}

bool IsOpenableFile(const std::string& path) {
  try {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
  } catch (...) {
    return false;
  }
}

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  const std::u32string s = FoldedCodePoints(name);
  const std::u32string p = FoldedCodePoints(pattern);
  const size_t ns = s.size();
  const size_t np = p.size();
  // match[i * (ns + 1) + j]: p from i matches s from j.
  std::vector<char> match((np + 1) * (ns + 1), 0);
  auto at = [&](size_t i, size_t j) -> char& { return match[i * (ns + 1) + j]; };
  at(np, ns) = 1;
  // only_stars[i]: p from i is one or more '*' and nothing else.
  std::vector<char> only_stars(np + 1, 0);
  for (size_t i = np; i-- > 0;) {
    only_stars[i] = p[i] == U'*' && (i + 1 == np || only_stars[i + 1]);
  }
  for (size_t i = np; i-- > 0;) {
    for (size_t j = ns + 1; j-- > 0;) {
      const char32_t c = p[i];
      bool m;
      if (c == U'*') {
        m = at(i + 1, j) || (j < ns && at(i, j + 1));
      } else if (c == U'?') {
        m = j < ns && at(i + 1, j + 1);
      } else if (c == U'.') {
        m = (j < ns && s[j] == U'.' && at(i + 1, j + 1)) || (j == ns && only_stars[i + 1]);
      } else {
        m = j < ns && s[j] == c && at(i + 1, j + 1);
      }
      at(i, j) = m;
    }
  }
  return at(0, 0);
}

bool MatchesAnyWildcard(std::string_view name, std::string_view patterns) {
  for (std::size_t start = 0; start <= patterns.size();) {
    const std::size_t end = std::min(patterns.find(';', start), patterns.size());
    const std::string_view pattern = patterns.substr(start, end - start);
    if (!pattern.empty() && MatchesWildcard(name, pattern)) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::string> ListFolderFiles(const std::string& folder, std::string_view pattern) {
  try {
    std::string dir = folder;
    if (dir.empty() || dir.back() != kSeparator) dir += kSeparator;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle) return {};
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (MatchesAnyWildcard(name, pattern)) names.push_back(name);
    }
    handle.reset();
    std::sort(names.begin(), names.end(), ListingLess);
    std::erase_if(names, [&](const std::string& name) { return !IsOpenableFile(dir + name); });
    return names;
  } catch (...) {
    return {};
  }
}

namespace {

// A folder as the file system knows it, whatever path reached it.
using FolderIdentity = std::pair<dev_t, ino_t>;

std::optional<FolderIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{st.st_dev, st.st_ino};
}

// What one collection keeps from folder to folder.
struct Collection {
  // Each folder is listed once, however many links lead to it: a link to a
  // folder above it would otherwise be followed until the path is too long.
  std::set<FolderIdentity> visited;
  // The listed folders as the kernel resolves them, each with a closing
  // '/'; empty when links to folders outside them are followed.
  std::vector<std::string> tops;
  // Called as each folder's turn comes; may be empty.
  std::function<void()> each_folder;
};

// The folder `path` as the kernel resolves it, with a closing '/'; empty
// when it cannot be resolved.
std::string ResolvedFolder(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string text(resolved);
  std::free(resolved);
  if (text.back() != kSeparator) text += kSeparator;
  return text;
}

// False for a link that leads out of every listed folder.
bool InsideTree(const Collection& collection, const std::string& path) {
  if (collection.tops.empty()) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  const std::string target = ResolvedFolder(path);
  return !target.empty() &&
         std::any_of(collection.tops.begin(), collection.tops.end(),
                     [&target](const std::string& top) { return target.starts_with(top); });
}

void CollectSubDirectories(Notices& notices, std::vector<std::string>& folders, bool recurse,
                           Collection& collection);

}  // namespace

void GetSubDirectories2016(Notices& notices, std::vector<std::string>& folders, bool recurse,
                           LinksOutside links, const std::function<void()>& each_folder) {
  Collection collection;
  collection.each_folder = each_folder;
  for (const std::string& f : folders) {
    if (const auto identity = IdentityOf(f)) collection.visited.insert(*identity);
    if (links == LinksOutside::kSkip) {
      if (std::string top = ResolvedFolder(f); !top.empty()) collection.tops.push_back(top);
    }
  }
  CollectSubDirectories(notices, folders, recurse, collection);
}

namespace {

void CollectSubDirectories(Notices& notices, std::vector<std::string>& folders, bool recurse,
                           Collection& collection) {
  using namespace subfolder_step;
  Procedure proc(notices, std::string(kSubDirectoriesLocation));
  std::vector<std::string> found;  // sub-folders of this level
  // One folder of the list at a time. A failure while examining or listing
  // it is handled here by the scan's own rule instead of being reported.
  size_t i = 0;
  while (i < folders.size()) {
    const std::string f = folders[i];
    try {
      if (!IsFolder(f)) {
        ++i;
        continue;
      }
      if (Utf8CharCount(f) >= kMaxPathChars) {
        ++i;
        continue;
      }
      if (collection.each_folder) collection.each_folder();
      if (!IsRootFolder(f) && IsSkippedFolderAttributes(AttributesOrThrow(f))) {
        ++i;
        continue;
      }
      for (const std::string& name : ListSubFolderNames(f)) {
        if (Utf8CharCount(name) >= kMaxPathChars) continue;
        if (NameHasUnsafeChars(name)) continue;
        if (name.find('?') != std::string::npos) continue;
        if (name == "." || name == "..") continue;
        if (!InsideTree(collection, f + name)) continue;
        const auto identity = IdentityOf(f + name);
        if (identity && !collection.visited.insert(*identity).second) continue;
        found.push_back(f + name + kSeparator);
      }
      ++i;
    } catch (...) {
      // A refused or vanished folder leaves the list (the first
      // entry with its text); after any other failure it stays. Either way
      // the rest of its sub-folders are skipped.
      const int number = FolderErrorNumber(std::current_exception());
      if (number == 70 || number == 76) {
        const auto it = std::find(folders.begin(), folders.end(), f);
        if (it != folders.end()) {
          const size_t removed = static_cast<size_t>(it - folders.begin());
          folders.erase(it);
          if (removed <= i) {
            continue;  // the folder that followed f is now at i
          }
        }
      }
      ++i;
    }
  }
  if (recurse && !found.empty()) {
    proc.Step(kDescend, [&] { CollectSubDirectories(notices, found, true, collection); });
  }
  for (const std::string& g : found) {
    if (proc.Test(kStillFolder, [&] { return IsFolder(g); })) {
      if (proc.Test(kNotSkipped, [&] {
            return IsRootFolder(g) || !IsSkippedFolderAttributes(AttributesOrThrow(g));
          })) {
        folders.push_back(g);
      }
    }
  }
}

}  // namespace

void ScanFolderTree(FileList& list, Notices& notices, Procedure& proc, const std::string& folder,
                    const std::string& pattern, LinksOutside links,
                    const std::function<void()>& each_folder) {
  ScanFolderTreeWith(list, notices, proc, folder, pattern, links, each_folder);
}

void ScanFolderTree(FileList& list, Notices& notices, const std::string& folder,
                    const std::string& pattern, LinksOutside links,
                    const std::function<void()>& each_folder) {
  Procedure steps(notices, std::string(kAddFolderLocation), OnFailure::kSilent);
  ScanFolderTreeWith(list, notices, steps, folder, pattern, links, each_folder);
}

}  // namespace talvorin

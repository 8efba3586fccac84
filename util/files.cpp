/*
 * Wraps POSIX file calls for the core. Fd owns one descriptor and closes it. WriteAll and
 * ReadAllFrom loop over write and read and retry on EINTR. The openers resolve names against a
 * FolderRef's descriptor and path. OpenFolderBelow walks a folder one component at a time and
 * refuses symbolic links. The create and write helpers go through temporary names in the target's
 * folder. Failures become Error through ThrowSystemError, with the action and the path in the
 * message. Desktop lookup combines HOME, the password database and user-dirs.dirs.
 */
#include "util/files.h"

#include <filesystem>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/error.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

// A set, non-empty HOME wins. Otherwise the password entry for the real uid is looked up with the
// reentrant getpwuid_r and a 16 KiB buffer. The result is empty text when neither gives a folder.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0') {
    return result->pw_dir;
  }
  return {};
}

// Reads XDG_DESKTOP_DIR from the user-dirs configuration, "$HOME" expanded.
std::string XdgDesktopDir(const std::string& home) {
  std::string config_home;
  // Only an absolute XDG_CONFIG_HOME is used; a relative or unset value falls back to home +
  // "/.config".
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && *c == '/') {
    config_home = c;
  } else {
    config_home = home + "/.config";
  }
  // A missing file leaves the stream failed, so the loop never runs and the result is empty.
  std::ifstream in(config_home + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view key = "XDG_DESKTOP_DIR=";
    // The first line starting with the key decides; any later one is never read.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // Surrounding double quotes are dropped, e.g. "\"$HOME/Desk\"" becomes "$HOME/Desk".
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // With home "/h/u", "$HOME/Desk" becomes "/h/u/Desk". Any other value must be absolute, or the
    // caller falls back to home/Desktop.
    if (value.rfind("$HOME", 0) == 0) {
      value = home + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      return {};
    }
    return value;
  }
  return {};
}

}  // namespace

// A negative fd_ marks an empty holder, so there is nothing to close.
Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The self-move check keeps the descriptor from being closed under itself. The source is left at
// -1 so that its destructor closes nothing.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// close's result is handed back so callers can report write errors that show up only at close. fd_
// becomes -1 even on failure, so the destructor never closes the number a second time.
int Fd::Close() {
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

// write may take only part of the data; the written prefix is removed and the rest retried, and
// any error names `path`.
void WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("Cannot write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads in 64 KiB chunks until read returns 0 at end of file.
std::string ReadAllFrom(int fd, const std::string& path) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError("Cannot read", path, errno);
    }
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

// Joins with exactly one slash: path "/a" or "/a/" with name "b" both give "/a/b". An empty path
// gives the name alone.
std::string FolderRef::PathOf(std::string_view name) const {
  if (path.empty()) return std::string(name);
  std::string whole = path;
  if (whole.back() != '/') whole += '/';
  whole += name;
  return whole;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// O_CLOEXEC is always added. The message says "Cannot create" whenever O_CREAT is among the flags.
Fd OpenIn(const FolderRef& folder, const std::string& name, int flags, mode_t mode) {
  Fd fd(::openat(folder.fd, name.c_str(), flags | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    ThrowSystemError((flags & O_CREAT) != 0 ? "Cannot create" : "Cannot open",
                     folder.PathOf(name), errno);
  }
  return fd;
}

// base is trimmed of trailing slashes. A folder not strictly below it is opened directly,
// following links. Otherwise each component is opened with O_NOFOLLOW relative to the previous
// one. For example, base "/home/u/" with folder "/home/u/a//b" gives top "/home/u", rest "a//b",
// and the components "a" and "b", with the empty one skipped.
Fd OpenFolderBelow(const std::string& base, const std::string& folder, bool make,
                   std::string* refused) {
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  std::string top = base;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  const std::string prefix = top == "/" ? top : top + "/";
  if (top.empty() || !folder.starts_with(prefix) || folder.size() == prefix.size()) {
    return Fd(::open(folder.c_str(), kFolderFlags));
  }
  Fd current(::open(top.c_str(), kFolderFlags));
  std::string path = top == "/" ? std::string() : top;
  std::string_view rest = std::string_view(folder).substr(prefix.size());
  while (current.get() >= 0 && !rest.empty()) {
    const std::size_t end = rest.find('/');
    const std::string name(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (name.empty()) continue;
    path += "/" + name;
    // "." and ".." would step off the path being checked, so they end the walk with EINVAL.
    if (name == "." || name == "..") {
      errno = EINVAL;
      return Fd();
    }
    // EEXIST is accepted so that folders already there are reused when `make` is set.
    if (make && ::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return Fd();
    Fd next(::openat(current.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (next.get() < 0) {
      const int err = errno;
      struct stat st {};
      // O_NOFOLLOW on a link fails with ELOOP or ENOTDIR. fstatat confirms it is a link, so the
      // failure reports ELOOP and the path walked so far in `refused`. Other errors keep their own
      // errno.
      if ((err == ELOOP || err == ENOTDIR) &&
          ::fstatat(current.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        if (refused != nullptr) *refused = path;
        errno = ELOOP;
      } else {
        errno = err;
      }
      return Fd();
    }
    current = std::move(next);
  }
  // Failure comes back as an empty Fd with errno set, never as an exception; callers test get().
  return current;
}

std::string ReadFileBytes(const std::string& path) { return ReadFileBytes(FolderRef{}, path); }

std::string ReadFileBytes(const FolderRef& folder, const std::string& name) {
  const Fd fd = OpenIn(folder, name, O_RDONLY);
  return ReadAllFrom(fd.get(), folder.PathOf(name));
}

bool FileExists(const std::string& path) { return FileExists(FolderRef{}, path); }

// fstatat with flags 0 follows links, so a dangling link counts as missing; an empty name is
// false.
bool FileExists(const FolderRef& folder, const std::string& name) {
  struct stat st {};
  return !name.empty() && ::fstatat(folder.fd, name.c_str(), &st, 0) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a/b/c.txt" gives "c.txt"; a path with no separator is returned whole.
std::string FileNameOf(std::string_view path) {
  const size_t p = path.rfind(kSeparator);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

// The separator is kept: "a/b/c" gives "a/b/"; no separator gives empty text.
std::string FolderOf(std::string_view path) {
  const size_t p = path.rfind(kSeparator);
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

// "x.tar.gz" gives "x.tar"; ".profile" is returned unchanged because its only dot is at position
// 0.
std::string StripExtension(std::string_view name) {
  const size_t p = name.rfind('.');
  if (p == std::string_view::npos || p == 0) return std::string(name);
  return std::string(name.substr(0, p));
}

std::string NormalizeSeparators(std::string_view path) {
  auto collapse_pairs = [](std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      if (text[i] == kSeparator && i + 1 < text.size() && text[i + 1] == kSeparator) ++i;
    }
    return out;
  };
  // "a//b" gives "a/b"; a leading run such as "///x" becomes one separator, giving "/x".
  if (path.empty() || path.front() != kSeparator) return collapse_pairs(path);
  const size_t k = path.find_first_not_of(kSeparator);
  const std::string_view rest = k == std::string_view::npos ? std::string_view() : path.substr(k);
  return kSeparator + collapse_pairs(rest);
}

namespace {

// The user's desktop (XDG_DESKTOP_DIR, else $HOME/Desktop) when that folder
// exists, else the home folder itself; empty text when no home folder is
// known. Never fails.
std::string DesktopFolder() {
  // Any exception, allocation included, is caught here, so the result is a folder or empty text.
  try {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    // A minimal install or a server session may have no desktop folder; a
    // folder that is offered must be one the run can write into.
    std::string desktop = XdgDesktopDir(home);
    if (desktop.empty()) desktop = home + "/Desktop";
    // Falls back to the home folder when the desktop is not an existing folder; IsFolder follows
    // links.
    return IsFolder(desktop) ? desktop : home;
  } catch (...) {
    return {};
  }
}

}  // namespace

// Adds the trailing separator callers join names onto, and turns an unknown home into an Error.
std::string DesktopFolderPath() {
  std::string path = DesktopFolder();
  if (path.empty()) {
    throw Error("Cannot find the desktop folder: no home folder is known (invalid argument)");
  }
  return path + kSeparator;
}

void WriteTextFile(std::string_view text, const std::string& path, TextEncoding encoding) {
  WriteTextFile(text, FolderRef{}, path, encoding);
}

void WriteTextFile(std::string_view text, const FolderRef& folder, const std::string& name,
                   TextEncoding encoding) {
  // O_TRUNC replaces any earlier content. The text is written as CP1252 unless kUtf8 is asked for,
  // always with "\r\n" added, and the close result is checked for late write errors.
  Fd fd = OpenIn(folder, name, O_WRONLY | O_CREAT | O_TRUNC);
  const std::string path = folder.PathOf(name);
  const std::string stored =
      encoding == TextEncoding::kUtf8 ? std::string(text) : Utf8ToCp1252(text);
  WriteAll(fd.get(), stored + "\r\n", path);
  if (fd.Close() != 0) ThrowSystemError("Cannot write", path, errno);
}

namespace {

// The process's umask, read without changing it (022 when it cannot be read).
mode_t CurrentUmask() {
  try {
    const std::string status = ReadFileBytes("/proc/self/status");
    // at + 7 skips "\nUmask:", and stoul in base 8 skips the tab before the digits. A missing file
    // or line, or a parse failure, leaves 022.
    const std::size_t at = status.find("\nUmask:");
    if (at != std::string::npos) return static_cast<mode_t>(std::stoul(status.substr(at + 7), nullptr, 8));
  } catch (const std::exception&) {
  }
  return 022;
}

}  // namespace

// An existing entry must belong to the effective user and be a regular file or a link. The new
// file is made as ".name.XXXXXX" in the same folder and given mode 0666 minus the umask, since
// mkostemp creates it 0600. It is then renamed over the target, which replaces a link itself
// rather than writing through it. The open descriptor is returned.
Fd CreateInPlace(const std::string& path) {
  const std::string name = FileNameOf(path);
  std::string folder = FolderOf(path);
  if (folder.empty()) folder = ".";
  // A path ending in a separator, such as "dir/", has an empty name and is refused with EISDIR.
  if (name.empty() || name == "." || name == "..") ThrowSystemError("Cannot create", path, EISDIR);
  struct stat st {};
  const std::string target = folder + "/" + name;
  if (::lstat(target.c_str(), &st) == 0) {
    const bool own = st.st_uid == ::geteuid();
    if (!own || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
      throw Error("Cannot replace", path,
                  own ? "it is not a regular file" : "it belongs to another user");
    }
  } else if (errno != ENOENT) {
    ThrowSystemError("Cannot create", path, errno);
  }
  std::string temp = folder + "/." + name + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) ThrowSystemError("Cannot create", path, errno);
  // When chmod or rename fails, the temporary file is removed and the first errno is reported,
  // captured before unlink can change it.
  if (::fchmod(fd.get(), 0666 & ~CurrentUmask()) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    ThrowSystemError("Cannot create", path, error);
  }
  return fd;
}

void WriteBytesIfMissing(std::span<const unsigned char> bytes, const std::string& path,
                         mode_t mode) {
  if (FileExists(path)) return;
  // Written under a temporary name and linked into place, so that the file
  // appears whole or not at all (also when the program is killed midway),
  // and link() never replaces or writes through anything already there.
  std::string temp = path + ".partial-XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) ThrowSystemError("Cannot create", path, errno);
  try {
    if (::fchmod(fd.get(), mode) != 0) ThrowSystemError("Cannot create", path, errno);
    WriteAll(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
             path);
    if (fd.Close() != 0) ThrowSystemError("Cannot write", path, errno);
    // EEXIST means another writer linked the name first; its file is kept and this copy is
    // discarded.
    if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
      ThrowSystemError("Cannot create", path, errno);
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  ::unlink(temp.c_str());
}

std::string ReadTextFile(const std::string& path) { return ReadTextFile(FolderRef{}, path); }

std::string ReadTextFile(const FolderRef& folder, const std::string& name) {
  // What has no readable modification time (missing, a link loop, a name too
  // long, a folder that may not be searched) has no text; what has one but
  // cannot be read is an error.
  if (!FileExists(folder, name)) return {};
  const Fd fd = OpenIn(folder, name, O_RDONLY);
  const std::string path = folder.PathOf(name);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ThrowSystemError("Cannot read", path, errno);
  if (S_ISDIR(st.st_mode)) ThrowSystemError("Cannot read", path, EISDIR);
  const std::string bytes = ReadAllFrom(fd.get(), path);
  // An empty file yields the literal text "empty file" rather than empty text, which means
  // missing.
  if (bytes.empty()) return "empty file";
  // The first byte of either UTF-16 byte-order mark is enough; the text is
  // read as little-endian either way.
  const auto first = static_cast<unsigned char>(bytes[0]);
  // A first byte of 255 or 254 is taken as a byte-order mark; every other file is decoded as
  // CP1252.
  if (first == 255 || first == 254) return Utf16LeToUtf8(bytes);
  return Cp1252ToUtf8(bytes);
}

void DeleteFileQuietly(const std::string& path) { DeleteFileQuietly(FolderRef{}, path); }

void DeleteFileQuietly(const FolderRef& folder, const std::string& name) {
  // A file's own read-only mode does not stop unlink() here (the forced
  // delete has nothing more to try); only the folder's permissions do.
  (void)::unlinkat(folder.fd, name.c_str(), 0);
}

void DeleteFileForced(const std::string& path) {
  // A file's own read-only mode does not stop unlink() here; only the
  // folder's permissions do, and those are not ours to change.
  if (::unlink(path.c_str()) != 0) ThrowSystemError("Cannot delete", path, errno);
}

// Cuts at the last space, again and again, until the title is at most 40 characters. A title with
// any space loses at least its last word: "Alpha Beta" gives "Alpha". A name without spaces is
// returned whole, whatever its length.
std::string ApplicationTitleFor(std::string_view display_name) {
  std::string title(display_name);
  size_t blank;
  while ((blank = title.rfind(' ')) != std::string::npos) {
    title.resize(blank);
    if (title.size() <= 40) break;
  }
  return title;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  // On failure the input comes back unchanged. The result is made absolute but not normalized.
  return ec ? path : absolute.string();
}

}  // namespace talvorin

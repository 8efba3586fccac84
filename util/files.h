// File and path utilities shared by every part of the program.
//
// Functions documented "never fails" turn every system failure into their
// neutral answer; the others throw talvorin::Error carrying the system's
// reason. Paths are UTF-8 text; the separator is a parameter where the rule
// depends on it, defaulting to this platform's '/'.
#pragma once

#include <fcntl.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/text_codec.h"

namespace talvorin {

inline constexpr char kSeparator = '/';

// Owns a file descriptor (-1 for none) and closes it when destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and returns close()'s result, so that a delayed write error
  // can be reported.
  int Close();

 private:
  int fd_;
};

// A folder named by a descriptor the caller keeps open, with its path for
// messages. Names are resolved relative to the descriptor (openat and its
// kin), so they stay in the folder that was opened even when its path comes
// to name another folder meanwhile. The default (AT_FDCWD, no path) takes
// names as plain paths.
struct FolderRef {
  int fd = AT_FDCWD;
  std::string path;
  // "<path>/<name>" for messages; `name` itself when there is no path.
  std::string PathOf(std::string_view name) const;
};

// "/proc/self/fd/N": a path that opens the very file or folder of the
// descriptor `fd`, whatever its own path names meanwhile, for readers and
// calls that take a path.
std::string FdPath(int fd);

// Opens `name` in `folder` with `flags` (O_CLOEXEC added; `mode` for a new
// file); throws talvorin::Error naming the file ("Cannot create" with
// O_CREAT, else "Cannot open") with the system's reason.
Fd OpenIn(const FolderRef& folder, const std::string& name, int flags, mode_t mode = 0644);

// Opens the folder `folder` for making files in it, made first with `make`
// (component by component, as mkdir -p does, the usual permissions), with
// no symbolic link followed below `base`: `base` is opened as it is named
// (the user chose it), each component of `folder` after it only as a real
// folder (O_NOFOLLOW). `folder` not below `base` is opened as it is. On
// failure the descriptor is -1 and errno tells why: ELOOP for a link
// below `base`, which `*refused` then names; EINVAL for a "." or ".."
// component below `base`.
Fd OpenFolderBelow(const std::string& base, const std::string& folder, bool make,
                   std::string* refused = nullptr);

// A file the program writes as it goes at a name the user gave (a report, a
// stream of events): made anew under a temporary name in the name's folder,
// with nothing followed, and put at the name by rename before anything is
// written, so that a reader can follow it as it grows. What stood at the
// name goes only when it is a regular file or a link of the user's own;
// anything else (a folder, a FIFO, a device, another user's file) is
// refused. The new file's permissions follow the umask. Throws
// talvorin::Error naming `path` and why.
Fd CreateInPlace(const std::string& path);

// Writes all of `data` to `fd`, retrying short writes; throws
// talvorin::Error naming `path` on failure.
void WriteAll(int fd, std::string_view data, const std::string& path);
// Reads `fd` to its end; throws talvorin::Error naming `path` on failure.
std::string ReadAllFrom(int fd, const std::string& path);
// The whole content of the file at `path`; throws talvorin::Error.
std::string ReadFileBytes(const std::string& path);
std::string ReadFileBytes(const FolderRef& folder, const std::string& name);

// True when the path's modification time can be read (files and folders).
// Never fails.
bool FileExists(const std::string& path);
bool FileExists(const FolderRef& folder, const std::string& name);
// True when the path names a folder. Never fails.
bool IsFolder(const std::string& path);

// Text after the last separator (the whole path when there is none).
std::string FileNameOf(std::string_view path);
// Text up to and including the last separator (empty when there is none).
std::string FolderOf(std::string_view path);
// Cuts everything from the last dot on, searching the whole text; text with
// no dot, or whose only dot is its first character, is returned unchanged.
std::string StripExtension(std::string_view name);

// Collapses doubled separators in one left-to-right pass (three become two,
// four become two); a leading run of separators becomes one. A backslash is
// an ordinary character of a name.
std::string NormalizeSeparators(std::string_view path);

// `path` made absolute against the current folder, and otherwise left as
// the kernel will resolve it: "link/../deck.pptx" goes through the link, so
// `..` is never cut away by hand (that would name another file than the
// one a program reads). Unchanged when the current folder is unknown.
std::string AbsolutePath(const std::string& path);

// The user's desktop (XDG_DESKTOP_DIR, else $HOME/Desktop) when that folder
// exists, else the home folder itself, followed by one separator; throws when
// no home folder is known.
std::string DesktopFolderPath();

// Replaces the file with `text` (UTF-8) stored in `encoding` (a character
// Windows-1252 lacks becomes '?') followed by CR LF.
void WriteTextFile(std::string_view text, const std::string& path,
                   TextEncoding encoding = TextEncoding::kWindows1252);
void WriteTextFile(std::string_view text, const FolderRef& folder, const std::string& name,
                   TextEncoding encoding);
// Creates the file with `bytes` when nothing exists under `path`; an existing
// file, even an empty one, is left alone.
void WriteBytesIfMissing(std::span<const unsigned char> bytes,
                         const std::string& path, mode_t mode = 0644);
// The whole text of a file: empty text for a missing file, "empty file" for
// a zero-length one, UTF-16LE (byte-order mark kept as U+FEFF) when it starts
// with bytes 255 254, Windows-1252 otherwise. Line breaks are kept.
std::string ReadTextFile(const std::string& path);
std::string ReadTextFile(const FolderRef& folder, const std::string& name);
// Deletes the file; ignores every failure.
void DeleteFileQuietly(const std::string& path);
void DeleteFileQuietly(const FolderRef& folder, const std::string& name);
// Deletes the file, also a read-only one; throws on failure.
void DeleteFileForced(const std::string& path);

// Drops the last word of `display_name` until it is 40 characters or
// shorter (at least once); a name without a blank stays as it is.
std::string ApplicationTitleFor(std::string_view display_name);
}  // namespace talvorin

#include "audio/encoding.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error_report.h"
#include "core/step_table.h"
#include "process/child_process.h"
#include "process/process_runner.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

// Longest part of the final name copied into a temporary name, so that the
// temporary name stays within the usual 255-byte limit.
constexpr std::size_t kMaxNameInTemp = 128;

std::string RandomSuffix() {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string s(6, ' ');
  for (char& c : s) c = kChars[pick(device)];
  return s;
}

}  // namespace

std::string ChunkName(int chunk, std::string_view extension) {
  std::string name = "output" + ChunkNumberText(chunk);
  name += extension;
  return name;
}

std::string FindEncoder() {
  const char* path_env = std::getenv("PATH");
  const std::string path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::string refused;  // the first one found that may not be run, with why
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;  // would mean the current folder, wherever that is
    std::error_code ec;
    const std::string candidate = std::filesystem::absolute(dir + "/lame", ec).string();
    struct stat st {};
    if (ec || ::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (refused.empty()) {
      refused = DescribeFailure("Cannot run the MP3 encoder", candidate, std::strerror(errno));
    }
  }
  if (!refused.empty()) throw Error(refused);
  throw Error(
      "Finding the MP3 encoder: no 'lame' program was found on PATH. Install the Debian package "
      "lame; without it no MP3 file can be made.");
}

namespace encode_step {
enum : int {
  kEncoderPath = 100,
  kRunEncoder = 106,
};
static_assert(DistinctSteps(kEncoderPath, kRunEncoder));
}  // namespace encode_step

// Size of what `fd` refers to; -1 when it cannot be seen.
off_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

std::vector<std::string> Encoder::Command() const {
  std::vector<std::string> command = {path, "-h"};
  if (bitrate != 0) {
    command.insert(command.end(), {"-b", std::to_string(bitrate), "--resample", "22.05"});
  }
  command.insert(command.end(), {"-", "-"});
  return command;
}

bool WAVToMP3(Notices& notices, Encoder& encoder, int wav_fd, int mp3_fd,
              ChildRegistry* registry, const EachPass& each_pass) {
  const off_t before = SizeOf(mp3_fd);
  const std::unique_ptr<ChildProcess> child = StartEncoder(notices, encoder, wav_fd, mp3_fd, registry);
  if (!child) return false;
  std::optional<ChildExit> exit;
  do {
    exit = child->WaitFor(kRunnerPass);
    if (each_pass) each_pass();
  } while (!exit);
  return ProgramEnd{*exit}.Status() == 0 && SizeOf(mp3_fd) > before;
}

std::unique_ptr<ChildProcess> StartEncoder(Notices& notices, Encoder& encoder, int wav_fd,
                                           int mp3_fd, ChildRegistry* registry) {
  using namespace encode_step;
  Procedure proc(notices, kWavToMp3Location);
  std::unique_ptr<ChildProcess> child;
  proc.Step(kEncoderPath, [&] {
    if (!encoder.usable()) throw Error("Encoding a chunk: there is no MP3 encoder to run");
  });
  proc.Step(kRunEncoder, [&] {
    if (!encoder.usable()) return;
    try {
      child = std::make_unique<ChildProcess>(encoder.Command(), std::string(), registry,
                                             ChildProcess::Output{mp3_fd, -1, wav_fd});
    } catch (const StartError& e) {
      encoder.failed_to_start = true;
      ThrowSystemError("Cannot start the MP3 encoder", encoder.path, e.errnum());
    }
  });
  return child;
}

Fd OpenChunkFile(const FolderRef& work, int chunk, std::string_view extension, int flags) {
  const std::string name = ChunkName(chunk, extension);
  Fd fd(::openat(work.fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) ThrowSystemError("Cannot open", work.PathOf(name), errno);
  return fd;
}

bool AppendChunkFiles(const FolderRef& work, int chunk_count, int out_fd,
                      const std::string& out_name) {
  bool complete = true;
  std::vector<char> buffer(1 << 16);
  for (int j = 1; j <= chunk_count; ++j) {
    Fd chunk(-1);
    try {
      chunk = OpenChunkFile(work, j, ".mp3", O_RDONLY | O_NONBLOCK);
    } catch (const Error&) {
      complete = false;  // missing, or a link planted in its place
      continue;
    }
    struct stat st {};
    if (::fstat(chunk.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      complete = false;
      continue;
    }
    for (;;) {
      const ssize_t n = ::read(chunk.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowSystemError("Cannot read", work.PathOf(ChunkName(j, ".mp3")), errno);
      if (n == 0) break;
      WriteAll(out_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)), out_name);
    }
  }
  return complete;
}

PendingOutput::PendingOutput(std::string final_path, Kind kind,
                             const std::string& no_links_below)
    : final_path_(std::move(final_path)), name_(FileNameOf(final_path_)) {
  std::string folder = FolderOf(final_path_);
  if (folder.empty()) folder = "./";
  if (no_links_below.empty()) {
    folder_fd_ = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder_fd_ = OpenFolderBelow(no_links_below, folder, false);
  }
  if (folder_fd_.get() < 0) ThrowSystemError("Cannot create", final_path_, errno);
  // A name the folder's file system cannot hold would fail only when the
  // result is put in place, after all the speech and encoding.
  const long name_max = ::fpathconf(folder_fd_.get(), _PC_NAME_MAX);
  if (name_.empty() ||
      (name_max > 0 && name_.size() > static_cast<std::size_t>(name_max))) {
    ThrowSystemError("Cannot create", final_path_, name_.empty() ? EISDIR : ENAMETOOLONG);
  }
  if (kind == Kind::kUnnamedIfPossible) {
    fd_ = Fd(::openat(folder_fd_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (fd_.get() >= 0) return;
    // Not every file system has unnamed files; anything else is a real failure.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      ThrowSystemError("Cannot create", final_path_, errno);
    }
  }
  const std::string stem = "." + name_.substr(0, kMaxNameInTemp) + ".talvorin-";
  for (int attempt = 0;; ++attempt) {
    std::string candidate = stem + RandomSuffix() + ".mp3";
    fd_ = Fd(::openat(folder_fd_.get(), candidate.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd_.get() >= 0) {
      temp_name_ = std::move(candidate);
      temp_path_ = FolderOf(final_path_) + temp_name_;
      return;
    }
    if (errno != EEXIST || attempt >= 100) {
      ThrowSystemError("Cannot create", FolderOf(final_path_) + candidate, errno);
    }
  }
}

PendingOutput::~PendingOutput() {
  if ((!committed_ || holds_replaced_) && !temp_name_.empty()) {
    ::unlinkat(folder_fd_.get(), temp_name_.c_str(), 0);
  }
}

void PendingOutput::LinkUnnamed() {
  if (!temp_name_.empty()) return;
  // linkat cannot replace a name: the unnamed file gets a fresh temporary
  // name of its own, which is then renamed over the final one.
  const std::string self = FdPath(fd_.get());
  const std::string stem = "." + name_.substr(0, kMaxNameInTemp) + ".talvorin-";
  for (int attempt = 0;; ++attempt) {
    std::string candidate = stem + RandomSuffix() + ".mp3";
    if (::linkat(AT_FDCWD, self.c_str(), folder_fd_.get(), candidate.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
      temp_name_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST || attempt >= 100) ThrowSystemError("Cannot replace", final_path_, errno);
  }
}

void PendingOutput::CheckTemporaryName() const {
  // In a folder others may write to, the name may have been swapped for
  // something of theirs since: only this descriptor's file is put in place.
  struct stat ours {}, named {};
  if (::fstat(fd_.get(), &ours) != 0 ||
      ::fstatat(folder_fd_.get(), temp_name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      ours.st_dev != named.st_dev || ours.st_ino != named.st_ino) {
    throw Error("Cannot replace", final_path_,
                                "its temporary file '" + temp_name_ + "' was replaced meanwhile");
  }
}

void PendingOutput::Commit() {
  if (committed_) return;
  LinkUnnamed();
  CheckTemporaryName();
  if (::renameat(folder_fd_.get(), temp_name_.c_str(), folder_fd_.get(), name_.c_str()) != 0) {
    ThrowSystemError("Cannot replace", final_path_, errno);
  }
  committed_ = true;
}

void PendingOutput::CommitKeepingReplaced() {
  if (committed_) return;
  LinkUnnamed();
  CheckTemporaryName();
  // The two names trade their files: the replaced one waits under the
  // temporary name. Where nothing is replaced, a plain rename. A folder is
  // not replaced, as a rename would not replace it either.
  struct stat named {};
  if (::fstatat(folder_fd_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(named.st_mode)) {
    ThrowSystemError("Cannot replace", final_path_, EISDIR);
  }
  if (::renameat2(folder_fd_.get(), temp_name_.c_str(), folder_fd_.get(), name_.c_str(),
                  RENAME_EXCHANGE) == 0) {
    holds_replaced_ = true;
  } else {
    // Nothing to replace, or a file system that cannot trade names: a
    // plain rename, which cannot be undone.
    const int error = errno;
    if (error != ENOENT && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
      ThrowSystemError("Cannot replace", final_path_, error);
    }
    if (::renameat(folder_fd_.get(), temp_name_.c_str(), folder_fd_.get(), name_.c_str()) != 0) {
      ThrowSystemError("Cannot replace", final_path_, errno);
    }
  }
  committed_ = true;
}

void PendingOutput::PutBack() {
  if (!committed_) return;
  if (holds_replaced_) {
    if (::renameat2(folder_fd_.get(), temp_name_.c_str(), folder_fd_.get(), name_.c_str(),
                    RENAME_EXCHANGE) != 0) {
      ThrowSystemError("Cannot put back", final_path_, errno);
    }
    // The temporary name holds this result now, which the destructor
    // removes.
    return;
  }
  // Only this result's own file goes.
  struct stat ours {}, named {};
  if (::fstat(fd_.get(), &ours) == 0 &&
      ::fstatat(folder_fd_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      ours.st_dev == named.st_dev && ours.st_ino == named.st_ino) {
    ::unlinkat(folder_fd_.get(), name_.c_str(), 0);
  }
  temp_name_.clear();  // renamed away: nothing left under it
}

}  // namespace talvorin

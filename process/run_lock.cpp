#include "process/run_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "util/error.h"

namespace talvorin {

namespace {

// flock() that retries when a signal interrupts it; 0 or the errno.
int Lock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

RunFolder::RunFolder(int work_fd, const std::string& work_folder, ChildRegistry* children)
    : work_(::fcntl(work_fd, F_DUPFD_CLOEXEC, 0)) {
  if (work_.get() < 0) ThrowSystemError("Cannot open the work folder", work_folder, errno);
  // Another run's RemoveLeftovers() may take a folder between its making and
  // its locking here (it is not locked yet): then it is made afresh under
  // another name. It is ours once locked and still found at its name.
  constexpr int kAttempts = 100;
  for (int attempt = 1;; ++attempt) {
    // Made through the work folder's descriptor, so it is made in the folder
    // that was checked; mkdtemp() makes it with mode 0700.
    std::string pattern = FdPath(work_.get()) + "/" + kRunFolderPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ThrowSystemError("Cannot create a run folder in", work_folder, errno);
    }
    name_ = FileNameOf(pattern);
    path_ = work_folder + "/" + name_;
    fd_ = Fd(::openat(work_.get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int err = fd_.get() < 0 ? errno : Lock(fd_.get(), LOCK_EX | LOCK_NB);
    struct stat made {}, found {};
    const bool ours = err == 0 && ::fstat(fd_.get(), &made) == 0 &&
                      ::fstatat(work_.get(), name_.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
                      SameFile(made, found);
    if (ours) break;
    fd_ = Fd();
    const bool taken = err == 0 || err == ENOENT || err == ELOOP || err == ENOTDIR ||
                       err == EWOULDBLOCK;
    if (!taken || attempt == kAttempts) {
      ThrowSystemError("Cannot lock the run folder", path_, taken ? EBUSY : err);
    }
  }
  // mkdtemp()'s mode went through the umask: the run must be able to write.
  ::fchmod(fd_.get(), 0700);
  children_ = children;
  if (children_ != nullptr) children_->KeepOpenInChildren(fd_.get());
}

RunFolder::~RunFolder() {
  if (children_ != nullptr) children_->StopKeepingOpen(fd_.get());
  // An empty folder keeps nothing worth a look; one a running child may
  // still use stays for RemoveLeftovers().
  if (children_ == nullptr || children_->Count() == 0) {
    ::unlinkat(work_.get(), name_.c_str(), AT_REMOVEDIR);
  }
}

Fd RunFolder::OpenAgain() const {
  Fd again(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (again.get() < 0) ThrowSystemError("Cannot open the run folder", path_, errno);
  return again;
}

bool IsLeftoverWorkFile(std::string_view name) {
  for (const std::string_view fixed : {"output.txt", "output.wav", "JoinMP3.sh", "lame"}) {
    if (name == fixed) return true;
  }
  if (!name.starts_with("output")) return false;
  std::size_t digits = 6;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits < 9) return false;  // at least three digits: output001
  const std::string_view rest = name.substr(digits);
  // The speech worker's slides and pieces, the levelled audio and the
  // encoders' pieces are named after the WAV file.
  if (rest == ".txt" || rest == ".wav" || rest == ".mp3" || rest == ".wav.samples" ||
      rest == ".wav.samples.piece.wav" || rest == ".wav.piece.wav" || rest == ".wav.slide.wav" ||
      rest == ".wav.levelled") {
    return true;
  }
  constexpr std::string_view kPiece = ".wav.piece";
  if (!rest.starts_with(kPiece)) return false;
  std::size_t end = kPiece.size();
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
  const std::string_view kind = rest.substr(end);
  return end > kPiece.size() && (kind == ".wav" || kind == ".mp3");
}

namespace {

// The names in the folder of `folder_fd`; none when it cannot be listed.
std::vector<std::string> Names(int folder_fd) {
  std::vector<std::string> names;
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// `name` with all it holds, through the folder's descriptor. remove_all
// removes a symbolic link itself, never what it points to.
void RemoveTree(int folder_fd, const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove_all(FdPath(folder_fd) + "/" + name, ignored);
}

// A LibreOffice conversion folder no conversion holds (each holds a shared
// lock on its folder while it lives).
bool IsUnusedConversionFolder(int folder_fd, const std::string& name) {
  if (!name.starts_with("convert-") || name.size() != 14) return false;
  const Fd dir(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return dir.get() >= 0 && Lock(dir.get(), LOCK_EX | LOCK_NB) == 0;
}

// A job folder "job-N" a batch of an earlier version made directly in the
// work folder (batches now make them in their run folder).
bool IsEarlierJobFolder(std::string_view name) {
  constexpr std::string_view kJob = "job-";
  return name.starts_with(kJob) && name.size() > kJob.size() &&
         name.find_first_not_of("0123456789", kJob.size()) == std::string_view::npos;
}

// Removes the files of `folder_fd` that `remove_file` picks and, with
// `earlier_folders`, LibreOffice's folders no conversion uses and the job
// folders of earlier versions.
void RemoveWorkFiles(int folder_fd, bool (*remove_file)(std::string_view), bool earlier_folders) {
  for (const std::string& name : Names(folder_fd)) {
    if (remove_file(name)) {
      ::unlinkat(folder_fd, name.c_str(), 0);
    } else if (earlier_folders &&
               (IsEarlierJobFolder(name) || IsUnusedConversionFolder(folder_fd, name))) {
      RemoveTree(folder_fd, name);
    }
  }
}

// Removes the run folder `name` of `work_fd` unless a run holds its lock.
void RemoveRunFolderIfFree(int work_fd, const std::string& name) {
  const Fd dir(::openat(work_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    // A link or file at a run folder's name: only the entry itself goes.
    if (errno == ELOOP || errno == ENOTDIR) ::unlinkat(work_fd, name.c_str(), 0);
    return;
  }
  if (Lock(dir.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live run's
  // Held until the folder is gone, so that a run that has just made a
  // folder of this name cannot take it meanwhile (it makes another).
  for (const std::string& entry : Names(dir.get())) RemoveTree(dir.get(), entry);
  ::unlinkat(work_fd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void RemoveLeftovers(int work_fd) {
  for (const std::string& name : Names(work_fd)) {
    if (name.starts_with(kRunFolderPrefix)) RemoveRunFolderIfFree(work_fd, name);
  }
  // A run of an earlier version works directly in the work folder, holding
  // its lock while it does.
  const Fd whole(::openat(work_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (whole.get() < 0 || Lock(whole.get(), LOCK_EX | LOCK_NB) != 0) return;
  RemoveWorkFiles(work_fd, IsLeftoverWorkFile, true);
}

bool IsAudioWorkFile(std::string_view name) {
  return IsLeftoverWorkFile(name) && !name.ends_with(".txt") && name != "JoinMP3.sh" &&
         name != "lame";
}

void RemoveAudioWorkFiles(int folder_fd) noexcept {
  try {
    RemoveWorkFiles(folder_fd, IsAudioWorkFile, false);
  } catch (...) {
    // What cannot be listed stays, for the next run's RemoveLeftovers.
  }
}

}  // namespace talvorin

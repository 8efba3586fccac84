#include "process/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <vector>
#include <chrono>
#include <thread>

#include "util/error.h"

namespace talvorin {

RunLock::RunLock(UserInterface& ui, const std::string& work_folder)
    // The lock is taken on the folder itself, so it leaves no file behind.
    : fd_(::open(work_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
  if (fd_.get() < 0) ThrowSystemError("Opening the work folder for locking", work_folder, errno);
  Wait(ui, work_folder);
}

RunLock::RunLock(UserInterface& ui, int folder_fd, const std::string& work_folder,
                 ChildRegistry* children)
    : fd_(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_.get() < 0) ThrowSystemError("Opening the work folder for locking", work_folder, errno);
  Wait(ui, work_folder);
  children_ = children;
  if (children_ != nullptr) children_->KeepOpenInChildren(fd_.get());
}

RunLock::~RunLock() {
  if (children_ != nullptr) children_->StopKeepingOpen(fd_.get());
}

void RunLock::Wait(UserInterface& ui, const std::string& work_folder) {
  bool shown = false;
  std::string previous_text;
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) ThrowSystemError("Locking", work_folder, err);
    if (!shown) {
      previous_text = ui.ProgressText();
      ui.SetProgressText(kWaitingForRunText);
      ui.WaitingForOtherRun();
      shown = true;
    }
    ui.PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (shown) ui.SetProgressText(previous_text);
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
  // The speech worker's slides and pieces, and the encoders' pieces, are
  // named after the WAV file.
  if (rest == ".txt" || rest == ".wav" || rest == ".mp3" || rest == ".wav.samples" ||
      rest == ".wav.samples.piece.wav" || rest == ".wav.piece.wav" || rest == ".wav.slide.wav") {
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

// A LibreOffice conversion folder no conversion holds (each holds a shared
// lock on its folder while it lives).
bool IsUnusedConversionFolder(int folder_fd, const char* name) {
  const std::string_view n(name);
  if (!n.starts_with("convert-") || n.size() != 14) return false;
  Fd dir(::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return dir.get() >= 0 && ::flock(dir.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

namespace {

// Removes the files of `folder_fd` that `remove_file` picks and, with
// `conversion_folders`, LibreOffice's folders no conversion uses.
void RemoveWorkFiles(int folder_fd, bool (*remove_file)(std::string_view),
                     bool conversion_folders) {
  const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> files, folders;
  while (const dirent* entry = ::readdir(dir)) {
    if (remove_file(entry->d_name)) {
      files.emplace_back(entry->d_name);
    } else if (conversion_folders && IsUnusedConversionFolder(folder_fd, entry->d_name)) {
      folders.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : files) ::unlinkat(folder_fd, name.c_str(), 0);
  for (const std::string& name : folders) {
    std::error_code ignored;
    // Through the folder's descriptor, as everything else here.
    std::filesystem::remove_all(FdPath(folder_fd) + "/" + name, ignored);
  }
}

}  // namespace

void RemoveLeftovers(int folder_fd) { RemoveWorkFiles(folder_fd, IsLeftoverWorkFile, true); }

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

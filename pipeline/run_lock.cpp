#include "pipeline/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "util/error.h"

namespace talvorin {

RunLock::RunLock(UserInterface& ui, const std::string& work_folder) {
  // The lock is taken on the folder itself, so it leaves no file behind.
  const std::string& path = work_folder;
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) ThrowSystemError("Opening the work folder for locking", path, errno);
  bool shown = false;
  std::string previous_text;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd_);
      fd_ = -1;
      ThrowSystemError("Locking", path, err);
    }
    if (!shown) {
      previous_text = ui.ProgressText();
      ui.SetProgressText(kWaitingForRunText);
      shown = true;
    }
    ui.PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (shown) ui.SetProgressText(previous_text);
}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace talvorin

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
  const std::string path = work_folder + "/run.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) ThrowSystemError("Opening the run lock", path, errno);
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

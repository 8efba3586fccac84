/*
 * Keeps runs on one work folder from overlapping by taking an exclusive flock on a descriptor of
 * the folder itself, held for as long as fd_ stays open. Both constructors open the folder and
 * then block in Wait. Wait retries without blocking every 100 ms, pumping UI events and showing
 * the waiting text until the lock is free, then restores the earlier progress text.
 */
#include "pipeline/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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

RunLock::RunLock(UserInterface& ui, int folder_fd, const std::string& work_folder)
    : fd_(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_.get() < 0) ThrowSystemError("Opening the work folder for locking", work_folder, errno);
  Wait(ui, work_folder);
}

void RunLock::Wait(UserInterface& ui, const std::string& work_folder) {
  bool shown = false;
  std::string previous_text;
  // The non-blocking attempt is what keeps the interface responsive while another run holds the
  // lock.
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) ThrowSystemError("Locking", work_folder, err);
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

}  // namespace talvorin

// Keeps two conversion runs of the same user from sharing the work folder's
// files at the same time.
#pragma once

#include "core/progress_text.h"

#include <string>
#include <string_view>

#include "core/ui_port.h"
#include "util/files.h"

namespace talvorin {


// An exclusive lock (flock) on the work folder, held from construction to
// destruction. While another process holds it, the constructor waits,
// showing kWaitingForRunText on the progress bar and pumping events every
// 100 ms. Throws talvorin::Error when the lock file cannot be opened or
// locked. The lock dies with the process, so a killed run never blocks the
// next one.
class RunLock {
 public:
  RunLock(UserInterface& ui, const std::string& work_folder);
  // The same on the folder of the descriptor `folder_fd` (a description of
  // its own, so the lock goes with this object, not with `folder_fd`);
  // `work_folder` names it in messages.
  RunLock(UserInterface& ui, int folder_fd, const std::string& work_folder);
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  void Wait(UserInterface& ui, const std::string& work_folder);

  Fd fd_;  // closing it releases the lock
};

// Removes what a run killed before its end left in the work folder of
// `folder_fd`: the chunk work files (output*.txt, .wav, .mp3, the speech
// worker's slides and pieces, the encoders' pieces), output.txt, the join
// script and encoder copy of older versions, and LibreOffice's
// convert-XXXXXX folders that no conversion is using. To be called only while holding the RunLock, so no other run's
// files are taken. Never fails: what cannot be removed stays.
void RemoveLeftovers(int folder_fd);

// Whether `name` is one of the work files RemoveLeftovers() removes (folders
// aside).
bool IsLeftoverWorkFile(std::string_view name);

}  // namespace talvorin

// Keeps two conversion runs of the same user from sharing the work folder's
// files at the same time.
#pragma once

#include "core/progress_text.h"

#include <string>
#include <string_view>

#include "core/ui_port.h"
#include "process/child_registry.h"
#include "util/files.h"

namespace talvorin {

// An exclusive lock (flock) on the work folder, held from construction to
// destruction. While another process holds it, the constructor waits,
// showing kWaitingForRunText on the progress bar and pumping events every
// 100 ms. Throws talvorin::Error when the lock file cannot be opened or
// locked. The lock dies with the process, so a killed run never blocks the
// next one.
//
// With a `children` registry, every child started with it while the lock is
// held keeps the lock's descriptor: the lock is let go only when the last
// of them has ended as well, so that a next run waits for a child that
// outlived this one instead of sharing the folder with it.
class RunLock {
 public:
  RunLock(UserInterface& ui, const std::string& work_folder);
  // The same on the folder of the descriptor `folder_fd` (a description of
  // its own, so the lock goes with this object, not with `folder_fd`);
  // `work_folder` names it in messages.
  RunLock(UserInterface& ui, int folder_fd, const std::string& work_folder,
          ChildRegistry* children = nullptr);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  void Wait(UserInterface& ui, const std::string& work_folder);

  Fd fd_;  // closing it releases the lock
  ChildRegistry* children_ = nullptr;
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

// The audio among them: the chunks' WAV and MP3 files and their samples and
// pieces, which no run keeps once it has ended (unlike the text files of
// the last file's chunks, which stay for a look at what was spoken).
bool IsAudioWorkFile(std::string_view name);
// Removes them from the work folder of `folder_fd`, as a run ends or a file
// is given up. Never fails: what cannot be removed stays.
void RemoveAudioWorkFiles(int folder_fd) noexcept;

}  // namespace talvorin

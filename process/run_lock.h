// Gives each conversion run a folder of its own inside the user's work
// folder, so that two runs of the same user work side by side, and removes
// what ended runs left there.
#pragma once

#include <string>
#include <string_view>

#include "process/child_registry.h"
#include "util/files.h"

namespace talvorin {

// The prefix of the run folders' names: "run-XXXXXX".
inline constexpr char kRunFolderPrefix[] = "run-";

// A run's own folder "run-XXXXXX" in the work folder of `work_fd`, made with
// mode 0700 under a name no other run has, and locked (flock, exclusive)
// from construction to destruction. Throws talvorin::Error when it cannot be
// made, opened or locked.
//
// With a `children` registry, every child started with it while the folder
// is held keeps the lock's descriptor: the lock is let go only when the last
// of them has ended as well, so that the folder of a run whose child
// outlived it is not taken for a leftover.
//
// The destructor removes the folder when it holds nothing (and no child of
// the registry is running); what a run keeps after its end (the text files
// of the last file's chunks) stays until a later run's RemoveLeftovers().
class RunFolder {
 public:
  RunFolder(int work_fd, const std::string& work_folder, ChildRegistry* children = nullptr);
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  // The folder's descriptor (the locked one: children started with the
  // registry keep it).
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  FolderRef Folder() const { return FolderRef{fd(), path_}; }
  // A new descriptor of the folder (an open file description of its own, so
  // that closing it never lets the lock go, nor does keeping it hold it).
  Fd OpenAgain() const;

 private:
  Fd work_;  // the work folder, for the removal
  Fd fd_;    // closing it (and its copies in children) releases the lock
  std::string name_;
  std::string path_;
  ChildRegistry* children_ = nullptr;
};

// Removes what ended runs left in the work folder of `work_fd`: every run
// folder whose lock nobody holds (with all it holds; a symbolic link or file
// at such a name is removed itself, never followed), and the work files runs
// of earlier versions made directly in the work folder (the chunk work files
// (output*.txt, .wav, .mp3, the speech worker's slides and pieces, the
// encoders' pieces), output.txt, the join script and encoder copy, a batch's
// job-N folders, and LibreOffice's convert-XXXXXX folders that no conversion
// is using), unless such a run holds the work folder's lock. Runs that are
// still working are never touched. Never fails: what cannot be removed
// stays.
void RemoveLeftovers(int work_fd);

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

// MP3 encoding of one chunk with the LAME encoder, the join of several chunk
// MP3 files into one result, and the result written only through a
// descriptor the program created itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_events.h"
#include "process/child_registry.h"
#include "process/process_runner.h"
#include "util/files.h"
#include "core/work_text.h"  // ChunkNumberText

namespace talvorin {

// Error location of WAVToMP3 in the application error report.
inline constexpr char kWavToMp3Location[] = "Tessaly2021/08/31.Speak.WAVToMP3";

// "output" + ChunkNumberText(chunk) + extension, the name of a chunk's work
// file, where the extension carries its dot (".txt", ".wav", ".mp3").
std::string ChunkName(int chunk, std::string_view extension);

// The MP3 encoder of one run: the installed `lame`, found once per run and
// run from where it is installed, never copied. Once it could not be
// started, the run gives it up, so the failure is told once.
struct Encoder {
  std::string path;  // absolute; empty when none was found
  bool failed_to_start = false;
  // Constant bit rate in kbit/s, one of kMp3Bitrates; 0: the encoder's own
  // choice (kDefaultMp3Bitrate).
  int bitrate = 0;
  bool usable() const { return !path.empty() && !failed_to_start; }
  // The command that encodes standard input to standard output: {path,
  // "-h", "-", "-"}, with "-b N --resample 22.05" before the streams for a
  // chosen bit rate (the encoder would otherwise lower the sample rate for
  // the lowest rates).
  std::vector<std::string> Command() const;
};

// The absolute path of the first `lame` on PATH that may be run (a relative
// PATH entry is taken from the current folder, an empty one skipped). Throws
// talvorin::Error when there is none, naming the first one found that may
// not be run (for example on a file system mounted noexec) and the system's
// reason.
std::string FindEncoder();

// Encodes the WAV audio read from `wav_fd` into MP3 written to `mp3_fd` by
// starting encoder.Command() as StartEncoder does and waiting for it as
// RunAndWait waits (calling `each_pass` after every pass of the wait), with
// `wav_fd` as its standard input and `mp3_fd` as its standard output: the
// encoder opens no file by name. Steps 100 (program), 102 (arguments),
// 104 (argument vector), 106 (run and wait); a failure in a step is
// given to `notices` under kWavToMp3Location with its number and the
// procedure goes on with the next step.
//
// Returns whether encoding succeeded: the encoder exited with status 0 and
// wrote at least one byte to `mp3_fd`. An encoder that cannot be started is
// reported (step 106, with the system's reason) and marked
// `failed_to_start`; one that starts and fails is not reported, the result
// being the only trace of it.
bool WAVToMP3(Notices& notices, Encoder& encoder, int wav_fd, int mp3_fd,
              ChildRegistry* registry = nullptr, const EachPass& each_pass = {});

// Starts encoder.Command() as WAVToMP3 runs it, reading `wav_fd` and
// writing `mp3_fd`, listed in `registry` while it runs, and returns it
// without waiting. When there is no usable encoder, or it cannot be
// started, nothing runs: the failure is told as WAVToMP3 tells it (step
// 100 or 106; the second marks the encoder `failed_to_start`, so it is
// told once) and nullptr is returned.
std::unique_ptr<ChildProcess> StartEncoder(Notices& notices, Encoder& encoder, int wav_fd,
                                           int mp3_fd, ChildRegistry* registry = nullptr);

// Opens chunk `chunk`'s work file (extension with its dot) in the work
// folder `work` with `flags` (O_NOFOLLOW and O_CLOEXEC added, mode 0600 for
// a new file). Throws talvorin::Error with the system's reason.
Fd OpenChunkFile(const FolderRef& work, int chunk, std::string_view extension, int flags);

// The join: appends the chunk MP3 files 1..chunk_count of the work folder
// `work` to `out_fd`, byte for byte in chunk order. A chunk whose file is missing (or is no regular file) is left out
// and makes the result false; the others are still appended. Throws
// talvorin::Error when writing fails.
bool AppendChunkFiles(const FolderRef& work, int chunk_count, int out_fd,
                      const std::string& out_name);

// A result written through a descriptor the program created itself in the
// folder of its final path, and put in place there only by Commit(), so
// that a failed encode or join never destroys an earlier file of that name
// and nobody else's file can be written through a name planted meanwhile.
//
//   PendingOutput out(output_path);
//   if (WAVToMP3(notices, encoder, wav_fd, out.fd())) out.Commit();
//   // otherwise the destructor drops the result
class PendingOutput {
 public:
  enum class Kind {
    // An unnamed file (O_TMPFILE) where the file system allows one, else a
    // named one: a killed run leaves nothing in the folder.
    kUnnamedIfPossible,
    // Always the named fallback (for file systems without O_TMPFILE).
    kNamed,
  };
  // Creates the empty result in the folder of `final_path`: unnamed, or
  // ("." + name + ".talvorin-XXXXXX.mp3", XXXXXX random) created new
  // without following a link (O_CREAT|O_EXCL|O_NOFOLLOW); the usual
  // permissions of a new file. A name the folder's file system cannot hold
  // is refused at once. With `no_links_below`, no symbolic link below that
  // folder is followed on the way to the result's folder (see
  // OpenFolderBelow). Throws talvorin::Error when it cannot be created.
  explicit PendingOutput(std::string final_path, Kind kind = Kind::kUnnamedIfPossible,
                         const std::string& no_links_below = {});
  // Removes the named file unless Commit() succeeded.
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // The descriptor to write the result into (read and write, at offset 0
  // when new).
  int fd() const { return fd_.get(); }
  // A path that opens this very file, named or not ("/proc/self/fd/N"),
  // for readers that take a path.
  std::string fd_path() const { return FdPath(fd_.get()); }
  // The named file's path; empty for an unnamed one.
  const std::string& temp_path() const { return temp_path_; }
  const std::string& final_path() const { return final_path_; }
  bool committed() const { return committed_; }

  // Puts the result in place of the final path in one step (an unnamed
  // file is linked under a fresh temporary name first, then renamed).
  // Throws talvorin::Error on failure (the final path is then untouched).
  void Commit();
  // The same, keeping the file it replaces (if any) under the temporary
  // name until PutBack() or the destructor: for a result that stands with
  // another one and is put in place just before it.
  void CommitKeepingReplaced();
  // Undoes CommitKeepingReplaced(): the replaced file takes the final name
  // again (or, where none was replaced, this result's name goes). Throws
  // talvorin::Error when it cannot.
  void PutBack();

 private:
  // Checks that the temporary name is still this descriptor's file.
  void CheckTemporaryName() const;
  void LinkUnnamed();
  std::string final_path_;
  std::string name_;  // the final file name
  Fd folder_fd_;
  Fd fd_;
  std::string temp_name_;  // the named file's name in the folder; empty when unnamed
  std::string temp_path_;
  bool committed_ = false;
  // After CommitKeepingReplaced(): whether the replaced file waits under
  // the temporary name.
  bool holds_replaced_ = false;
};

}  // namespace talvorin

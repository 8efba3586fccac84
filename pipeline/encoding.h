// MP3 encoding of one chunk with the LAME encoder, and the pieces the
// conversion run needs to join several chunk MP3 files into one result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ui_port.h"
#include "pipeline/child_registry.h"
#include "core/run_state.h"
#include "speech/chunking.h"  // ChunkNumberText

namespace talvorin {

// Error location of WAVToMP3 in the application error report.
inline constexpr char kWavToMp3Location[] = "Tessaly2021/08/31.Speak.WAVToMP3";

// work_folder + "/output" + ChunkNumberText(chunk) + extension, where the
// extension carries its dot (".txt", ".wav", ".mp3").
std::string ChunkPath(const std::string& work_folder, int chunk, std::string_view extension);

// True when `path` is a regular file holding at least one byte. Never fails.
bool FileHasContent(const std::string& path);

// The MP3 encoder of one run: the installed `lame`, found once per run and
// run from where it is installed, never copied. Once it could not be
// started, the run gives it up, so the failure is told once.
struct Encoder {
  std::string path;  // absolute; empty when none was found
  bool failed_to_start = false;
  bool usable() const { return !path.empty() && !failed_to_start; }
};

// The absolute path of the first `lame` on PATH that may be run (a relative
// PATH entry is taken from the current folder, an empty one skipped). Throws
// talvorin::Error when there is none, naming the first one found that may
// not be run (for example on a file system mounted noexec) and the system's
// reason.
std::string FindEncoder();

// Encodes `wav_path` into `mp3_path` by running {encoder.path, "-h",
// wav_path, mp3_path} hidden through RunAndWait (which raises the progress
// tick and writes the file progress text at every poll). Steps 100
// (program), 102 (arguments), 104 (argument vector), 106 (run and wait); a
// failure in a step is reported under kWavToMp3Location with its number and
// the procedure goes on with the next step.
//
// Returns whether encoding succeeded: the encoder exited with status 0 and
// `mp3_path` now holds at least one byte. An encoder that cannot be started
// is reported (step 106, with the system's reason) and marked
// `failed_to_start`; one that starts and fails is not reported, the result
// being the only trace of it.
bool WAVToMP3(UserInterface& ui, RunState& state, Encoder& encoder, const std::string& wav_path,
              const std::string& mp3_path, ChildRegistry* registry = nullptr);

// The text quoted for /bin/sh: inside single quotes, each single quote
// written as '\'' ("it's" -> 'it'\''s'). Any byte but NUL survives unchanged.
std::string ShellQuote(std::string_view text);

// The one join line: cat -- 'T/output001.mp3' 'T/output002.mp3' ... > 'OUT',
// T = work_folder, listing every chunk 1..chunk_count in order (whether its
// file exists or not), every path quoted with ShellQuote. It writes the
// chunks byte for byte, in order, into output_path, replacing it. Throws
// talvorin::Error when chunk_count is below 1.
std::string JoinCommandLine(const std::string& work_folder, int chunk_count,
                            const std::string& output_path);

// The join script of the work folder: work_folder + "/JoinMP3.sh".
std::string JoinScriptPath(const std::string& work_folder);
// Replaces `script_path` with `command_line` followed by one line feed, the
// bytes as they are (UTF-8), mode 0600. Throws talvorin::Error on failure.
void WriteJoinScript(const std::string& script_path, std::string_view command_line);
// The argument vector that runs the script: {"/bin/sh", script_path}, with
// "./" put in front of a (relative) path that starts with '-'.
std::vector<std::string> JoinScriptArgv(const std::string& script_path);

// A result written under a temporary name beside its final path and moved
// over the final path only by Commit(), so that a failed encode or join
// never destroys an earlier file of that name.
//
//   PendingOutput out(output_path);
//   if (WAVToMP3(ui, state, wav, out.temp_path())) out.Commit();
//   // otherwise the destructor removes the temporary file
class PendingOutput {
 public:
  // Creates an empty, new temporary file "." + name + ".talvorin-XXXXXX.mp3"
  // in the folder of `final_path` (XXXXXX random; the usual permissions of a
  // new file). Throws talvorin::Error when it cannot be created.
  explicit PendingOutput(std::string final_path);
  // Removes the temporary file unless Commit() succeeded.
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::string& temp_path() const { return temp_path_; }
  const std::string& final_path() const { return final_path_; }
  bool committed() const { return committed_; }

  // Renames the temporary file over the final path in one step. Throws
  // talvorin::Error on failure (the temporary file is then still removed by
  // the destructor, and the final path is untouched).
  void Commit();

 private:
  std::string final_path_;
  std::string temp_path_;
  bool committed_ = false;
};

}  // namespace talvorin

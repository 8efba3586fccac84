/*
 * Converts the whole file list for the start button. PushButton1_Click checks the list and the
 * output folder, takes the RunLock and writes the encoder into the work folder. It then calls
 * ConvertEntry for each entry, and finally cleans up and shows DoneMessage. ConvertEntry extracts
 * the presentation text, cuts it into chunks, speaks each chunk to WAV in a worker and encodes it
 * to MP3. When there are several chunks, it joins them with a shell script into a PendingOutput
 * that is committed only on full success. Every step runs under the Procedure, which reports a
 * failing step under its number and goes on; entries without a committed result end up in
 * not_converted_.
 */
#include "pipeline/conversion_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/error_report.h"
#include "pipeline/child_process.h"
#include "pipeline/child_registry.h"
#include "pipeline/encoding.h"
#include "pipeline/presentation_reader.h"
#include "pipeline/process_runner.h"
#include "pipeline/run_lock.h"
#include "pipeline/speech_in_worker.h"
#include "speech/chunking.h"
#include "speech/save_to_wav.h"
#include "util/error.h"
#include "util/files.h"
#include "util/work_folder.h"

namespace talvorin {

namespace {

// Location under which the Procedure reports failures of the start button's steps.
constexpr char kLocation[] = "Tessaly2021/08/31.Form1.PushButton1_Click";

}  // namespace

// An empty path from FindOnPath and an empty file are both refused, so a returned vector is never
// empty.
std::vector<unsigned char> LoadEncoderBytes() {
  const std::string encoder = FindOnPath("lame");
  if (encoder.empty()) {
    throw Error(
        "Loading the MP3 encoder: no 'lame' program was found on PATH. Install the "
        "Debian package lame; without it no MP3 file can be made.");
  }
  const std::string content = ReadFileBytes(encoder);
  if (content.empty()) throw Error(DescribeFailure("Loading the MP3 encoder", encoder, "the file is empty"));
  return std::vector<unsigned char>(content.begin(), content.end());
}

// Lines are joined with CR LF. For example, one failed "a.pptx" gives "Done.", a blank line, the
// heading line and then "a.pptx".
std::string DoneMessage(const std::vector<std::string>& not_converted) {
  std::string text = "Done.";
  if (not_converted.empty()) return text;
  text += "\r\n\r\nThese files were not converted:";
  for (const std::string& path : not_converted) text += "\r\n" + path;
  return text;
}

void ConversionRun::ProgressTextA(const std::string& source) {
  ui_.SetProgressText("Processing: " + FileNameOf(source) +
                      ".. please wait patiently.. please do not click on anything.." +
                      std::to_string(state_.progress_tick));
}

void ConversionRun::ProgressTextB(int i) {
  ui_.SetProgressText(FileProgressText(i, ui_.Files().Count(), state_.progress_tick));
}

// Disarms before copying, so a signal arriving mid-copy never unlinks a half-written path. It
// rearms only when the whole path fitted into the 4095 usable bytes, so a truncated path is never
// removed.
void ConversionRun::ArmAbandon(const std::string& temp_path) noexcept {
  abandon_armed_.store(false);
  const std::size_t n = std::min(temp_path.size(), sizeof abandon_path_ - 1);
  std::memcpy(abandon_path_, temp_path.data(), n);
  abandon_path_[n] = '\0';
  abandon_armed_.store(n == temp_path.size());
}

void ConversionRun::DisarmAbandon() noexcept { abandon_armed_.store(false); }

// Children are killed before the unlink. The exchange clears the flag, so the file is unlinked at
// most once even if Abandon runs twice.
void ConversionRun::Abandon() noexcept {
  children_.KillAll(SIGKILL);
  if (abandon_armed_.exchange(false)) ::unlink(abandon_path_);
}

void ConversionRun::PushButton1_Click() {
  // A click that arrives while a run is busy, for instance through the event pumping in
  // ConvertEntry, ends here with no effect.
  if (state_.is_saving) return;  // 100
  started_ = false;
  not_converted_.clear();
  Procedure proc(ui_, kLocation);
  state_.is_saving = true;  // 102

  // Resets is_saving on every exit: the early returns, the normal end and an exception.
  struct ClearBusy {
    RunState& state;
    ~ClearBusy() { state.is_saving = false; }  // 238, whatever happens
  } clear_busy{state_};

  // proc.Test evaluates the condition as a numbered step, so a failure in it is reported like any
  // other step.
  if (proc.Test(104, [&] { return ui_.Files().Count() == 0; })) {
    proc.Step(236, [&] { ui_.MessageBox("No files added."); });
    return;
  }
  if (!proc.Test(106, [&] { return IsFolder(choices_.OutputFolderText()) || choices_.Option2Selected(); })) {
    proc.Step(234, [&] { ui_.MessageBox("Folder does not exist. Please select another folder."); });
    return;
  }
  // started_ becomes true only after both checks have passed.
  started_ = true;

  std::unique_ptr<RunLock> lock;
  proc.Step(108, [&] {
    ui_.SetMousePointer(kPointerHourglass);
    lock = std::make_unique<RunLock>(ui_, WorkFolder());
  });
  std::vector<unsigned char> encoder;
  proc.Step(110, [&] { encoder = LoadEncoderBytes(); });
  proc.Step(112, [&] {
    const std::string path = EncoderPath(WorkFolder());
    // The encoder bytes are written with mode 0700 only when no file is at EncoderPath yet. The
    // vector is emptied right after this step to free its memory before the long loop.
    if (!FileExists(path) && !encoder.empty()) WriteBytesIfMissing(ui_, encoder, path, 0700);
  });
  encoder = {};

  int file_count = 0;
  proc.Step(114, [&] { file_count = ui_.Files().Count(); });
  // Entries are numbered from 1. file_count is read once, so an entry added during the run is not
  // converted.
  for (int i = 1; i <= file_count; ++i) ConvertEntry(proc, i);

  // The cleanup steps run even after failed entries, and the lock is released before the pointer
  // and progress bar are restored.
  proc.Step(218, [&] { DeleteFileQuietly(ui_, EncoderPath(WorkFolder())); });
  lock.reset();
  proc.Step(220, [&] { ui_.SetMousePointer(kPointerDefault); });
  proc.Step(222, [&] { ui_.SetProgressValue(0); });
  proc.Step(224, [&] { ui_.SetProgressText("Progress Bar"); });
  proc.Step(232, [&] { ui_.MessageBox(DoneMessage(not_converted_)); });
}

void ConversionRun::ConvertEntry(Procedure& proc, int i) {
  std::string source;
  bool converted = false;
  // Whatever happens below, an entry without a committed result is listed.
  struct Outcome {
    ConversionRun& run;
    const std::string& source;
    const bool& converted;
    ~Outcome() {
      if (!converted) run.not_converted_.push_back(source);
    }
  } outcome{*this, source, converted};

  proc.Step(116, [&] { state_.progress_tick = 0; });
  proc.Step(118, [&] { state_.current_file_index = i; });
  proc.Step(120, [&] { DeleteFileQuietly(ui_, WorkFolder() + "/output.wav"); });
  proc.Step(122, [&] { ui_.SetMousePointer(kPointerHourglass); });
  proc.Step(124, [&] { Tick(); });
  proc.Step(126, [&] { source = ui_.Files().Item(i); });
  proc.Step(128, [&] {
    const int n = ui_.Files().Count();
    // Entry 3 of 8 gives floor(37.5) = 37. A zero count gives a non-finite value, which is refused
    // rather than cast to int.
    const double value = std::floor(static_cast<double>(i) / n * 100.0);
    if (!std::isfinite(value)) throw Error("Setting the progress value: the file list is empty");
    ui_.SetProgressValue(static_cast<int>(value));
  });
  proc.Step(130, [&] { ProgressTextA(source); });
  proc.Step(132, [&] { ui_.PumpEvents(); });
  // Fixed per file, so that the work file and its chunks agree.
  const TextEncoding encoding = WorkTextEncoding(engine_, choices_.Speech().voice_index);
  proc.Step(134, [&] { ExtractPresentationText(source, WorkFolder(), encoding); });
  // Without a text file from extraction, the entry ends here and Outcome lists it as not
  // converted.
  if (!proc.Test(136, [&] { return FileExists(WorkFolder() + "/output.txt"); })) return;

  std::string base;
  std::string output;
  proc.Step(138, [&] { base = StripExtension(FileNameOf(source)); });
  proc.Step(140, [&] {
    // A bare file name lives in the current folder, not in the root.
    std::string folder = FolderOf(source);
    if (folder.empty()) folder = "./";
    output = ShortPathOf(folder) + "/" + base + ".mp3";
  });
  // Option 1 puts the MP3 in the typed folder and option 2 next to the presentation. With neither
  // selected, the default path built above is kept.
  if (proc.Test(142, [&] { return choices_.Option1Selected(); })) {
    proc.Step(144, [&] {
      output = NormalizeBackslashes(choices_.OutputFolderText() + "/" + FileNameOf(output));
    });
  } else if (proc.Test(146, [&] { return choices_.Option2Selected(); })) {
    proc.Step(148, [&] {
      std::string folder = FolderOf(source);
      if (folder.empty()) folder = "./";
      output = NormalizeBackslashes(folder + "/" + FileNameOf(output));
    });
  }
  proc.Step(150, [&] { Tick(); });
  proc.Step(152, [&] { ProgressTextB(i); });
  std::int16_t chunk_count = 0;
  proc.Step(154, [&] {
    // The count is narrowed to 16 bits. A count below 1 means no chunk loop runs and
    // all_chunks_encoded starts false.
    chunk_count = static_cast<std::int16_t>(
        CutTextFileFSO(ui_, WorkFolder() + "/output.txt", choices_.Speech().rate, encoding));
  });

  // The result is written under a temporary name beside the output path
  // and moved over it only when it is complete.
  std::optional<PendingOutput> pending;
  proc.Step(156, [&] {
    pending.emplace(output);
    ArmAbandon(pending->temp_path());
  });
  // Disarm is declared after pending, so it is destroyed first. The signal handler's path is
  // cleared before the PendingOutput destructor unlinks the file.
  struct Disarm {
    ConversionRun& run;
    ~Disarm() { run.DisarmAbandon(); }
  } disarm{*this};
  // When the PendingOutput constructor threw, the Procedure reported the failure and pending
  // stayed empty.
  if (!pending) return;  // nowhere to write: reported at step 156

  // This flag starts true only when there is at least one chunk. A missing WAV or a failed encode
  // clears it, so a partial result is never committed.
  bool all_chunks_encoded = chunk_count >= 1;
  for (int j = 1; j <= chunk_count; ++j) {
    std::string wav;
    proc.Step(158, [&] { Tick(); });
    proc.Step(160, [&] { ProgressTextB(i); });
    proc.Step(162, [&] {
      wav = ChunkPath(WorkFolder(), j, ".wav");
      DeleteFileQuietly(ui_, wav);
    });
    proc.Step(164, [&] {
      if (wav.empty()) throw Error("Speaking chunk " + ChunkNumberText(j) + ": no work folder");
      SpeakChunkInWorker(ui_, state_, children_, engine_, choices_.Speech(),
                         ChunkPath(WorkFolder(), j, ".txt"), wav, source);
    });
    // A chunk without a WAV file is skipped, and the remaining chunks are still attempted. The
    // entry can then no longer commit.
    if (!proc.Test(166, [&] { return FileExists(wav); })) {
      all_chunks_encoded = false;
      continue;
    }
    proc.Step(168, [&] { Tick(); });
    proc.Step(170, [&] { ProgressTextB(i); });
    bool encoded = false;
    // A single chunk's MP3 is the result itself, so it goes straight to the temporary file. With
    // several chunks, each goes to a numbered chunk file for the join.
    if (proc.Test(172, [&] { return chunk_count == 1; })) {
      proc.Step(174, [&] {
        encoded = WAVToMP3(ui_, state_, wav, pending->temp_path(), &children_);
      });
    } else {
      proc.Step(176, [&] {
        encoded = WAVToMP3(ui_, state_, wav, ChunkPath(WorkFolder(), j, ".mp3"), &children_);
      });
    }
    if (!encoded) all_chunks_encoded = false;
    proc.Step(178, [&] { DeleteFileQuietly(ui_, wav); });
  }

  proc.Step(182, [&] { Tick(); });
  proc.Step(184, [&] { ProgressTextB(i); });
  if (proc.Test(186, [&] { return chunk_count == 1; })) {
    // Commits only when every chunk was encoded and the temporary file holds data. Otherwise the
    // PendingOutput destructor removes the temporary file.
    proc.Step(186, [&] {
      if (all_chunks_encoded && FileHasContent(pending->temp_path())) {
        pending->Commit();
        converted = true;
      }
    });
    return;
  }

  proc.Step(190, [&] { Tick(); });
  proc.Step(192, [&] { ProgressTextB(i); });
  std::string command;
  // The join line concatenates the chunk MP3 files in order into the temporary file. The script
  // runs hidden and is registered in children_, so Abandon can kill it.
  proc.Step(202, [&] { command = JoinCommandLine(WorkFolder(), chunk_count, pending->temp_path()); });
  std::string script;
  proc.Step(204, [&] {
    script = JoinScriptPath(WorkFolder());
    WriteJoinScript(script, command);
  });
  std::int32_t join_status = -1;
  proc.Step(206, [&] {
    const std::int32_t start_value = ui_.ProgressValue();
    const std::int32_t count = ui_.Files().Count();
    join_status = RunAndWaitProgress(ui_, &ui_, JoinScriptArgv(script), kWindowHidden,
                                     ui_.ProgressText(), start_value, count, &children_);
  });
  proc.Step(208, [&] { DeleteFileQuietly(ui_, script); });
  // The chunk MP3 files are removed whether or not the join succeeded.
  for (int j = 1; j <= chunk_count; ++j) {
    proc.Step(212, [&] { DeleteFileQuietly(ui_, ChunkPath(WorkFolder(), j, ".mp3")); });
  }
  proc.Step(214, [&] {
    // The result is committed only when the join script exited with status 0, every chunk was
    // encoded and the output is not empty.
    if (join_status == 0 && all_chunks_encoded && FileHasContent(pending->temp_path())) {
      pending->Commit();
      converted = true;
    }
  });
}

}  // namespace talvorin

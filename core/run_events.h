// What a conversion run tells whoever started it, as typed events: the
// window shows them, the command line renders them for a terminal or a
// report, a batch's job hands its phases to the batch. A listener decides
// what to show from the event's type and fields, never from a text.
#pragma once

#include <string>
#include <vector>

#include "core/ui_port.h"

namespace talvorin {

// What the run is doing with the current file.
enum class RunPhase { kReading, kSpeaking, kEncoding, kJoining };

// "reading", "speaking", "encoding" or "joining".
const char* PhaseName(RunPhase phase);

// How one file of the run ended.
enum class FileOutcome {
  kConverted,     // its MP3 file is in place
  kNotConverted,  // no MP3 file was made
  kPartsLeftOut,  // an MP3 file is in place, but some of its text was not spoken
};

// A message the user is shown during a run.
enum class MessageKind {
  kInformation,  // a notice or a question (a message box)
  kErrorReport,  // a failed step: description, location and step
  kClosing,      // the run's closing message ("Done." and what was not converted)
};

struct RunMessage {
  MessageKind kind = MessageKind::kInformation;
  // The text as a message box shows it; for an error report the composed
  // report (see ComposeApplicationError).
  std::string text;
  Buttons buttons = Buttons::kOk;
  Icon icon = Icon::kNone;
  std::string title;  // empty: the application title
  // An error report's parts.
  std::string description;
  std::string location;
  int step = 0;
};

struct FileResult {
  int index = 0;  // 1-based position in the run's list
  std::string source;
  FileOutcome outcome = FileOutcome::kNotConverted;
  // Why the file was not (wholly) converted; empty when it was.
  std::string reason;
};

// The listener of one run. Every event comes from the run's own thread, in
// the order the run does its work; a listener that shows them elsewhere
// hands them on. Message() is the one event that waits for an answer.
class RunListener {
 public:
  virtual ~RunListener() = default;
  // The run got past its checks and is about to convert `file_count` files.
  virtual void RunStarted(int /*file_count*/) {}
  virtual void FileStarted(int /*index*/, int /*count*/, const std::string& /*source*/) {}
  virtual void PhaseStarted(int /*index*/, RunPhase /*phase*/) {}
  // Chunk `chunk` of the file's `chunk_count` is being spoken or encoded.
  virtual void ChunkStarted(int /*index*/, RunPhase /*phase*/, int /*chunk*/,
                            int /*chunk_count*/) {}
  // The progress bar's value (0..100) and its text, as the run sets them.
  virtual void ProgressValue(int /*value*/) {}
  virtual void ProgressText(const std::string& /*text*/) {}
  // The pointer the window shows while the run works (see ui_port.h).
  virtual void Pointer(int /*pointer*/) {}
  // A message to the user, answered before the run goes on.
  virtual Answer Message(const RunMessage& /*message*/) { return Answer::kOk; }
  virtual void FileFinished(const FileResult& /*result*/) {}
  // The run has ended; `not_converted` lists the files that produced no MP3.
  virtual void RunFinished(const std::vector<std::string>& /*not_converted*/) {}
};

}  // namespace talvorin

// What a conversion run tells whoever started it, as typed events in the
// run's own terms: the window renders them as its bar, pointer and boxes,
// the command line as its status line and report, a batch's job hands them
// to its batch as JSON lines (see run_event_json.h). A listener decides what
// to show from the event's type and fields, never from a text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace talvorin {

// What the run is doing with the current file.
enum class RunPhase { kReading, kSpeaking, kLevelling, kEncoding, kJoining, kTagging };

// "reading", "speaking", "levelling", "encoding", "joining" or "tagging".
const char* PhaseName(RunPhase phase);

// How one file of the run ended.
enum class FileOutcome {
  kConverted,     // its result is in place
  kNotConverted,  // no result was made
  kPartsLeftOut,  // a result is in place, but some of its text was not spoken
};

// "converted", "not converted", "parts left out".
const char* OutcomeName(FileOutcome outcome);

// What a notice to the user is.
enum class NoticeKind {
  kInformation,  // something the user should know; the run goes on
  kWarning,      // something that went wrong and that the user may act on
  kErrorReport,  // a failed step: description, location and step
  kClosing,      // the run's closing message ("Done." and what was not converted)
};

// "information", "warning", "error_report", "closing".
const char* NoticeKindName(NoticeKind kind);

struct RunNotice {
  NoticeKind kind = NoticeKind::kInformation;
  // The whole text as the user reads it; for an error report the composed
  // report (see ComposeApplicationError).
  std::string text;
  // An error report's parts.
  std::string description;
  std::string location;
  int step = 0;
};

// A notice of `kind` that is its text alone (not an error report).
inline RunNotice PlainNotice(NoticeKind kind, std::string text) {
  RunNotice notice;
  notice.kind = kind;
  notice.text = std::move(text);
  return notice;
}

// How far the current file is. `done` and `total` are the file's work in
// milliseconds of processing at the speeds the run has measured (speaking
// by characters, levelling and encoding by samples), so that done / total
// follows the share of the file's time that has passed; `total` is refined
// as the run learns the file's audio length and its speeds. `done` never
// goes back within a file. `seconds_left` is the run's estimate of the time
// until its last file is done; negative while it cannot tell.
struct FileProgress {
  int index = 0;  // 1-based position in the run's list
  RunPhase phase = RunPhase::kReading;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double seconds_left = -1;
};

struct FileResult {
  int index = 0;  // 1-based position in the run's list
  std::string source;
  FileOutcome outcome = FileOutcome::kNotConverted;
  // Why the file was not (wholly) converted; empty when it was.
  std::string reason;
  // The result's path; empty when none was made.
  std::string output;
  double audio_seconds = 0;  // of the result
};

// How the run ended, as its closing message tells it.
struct RunSummary {
  std::vector<std::string> not_converted;  // failed, in list order
  std::vector<std::string> stopped;         // not finished because the run was stopped
  std::vector<std::string> parts_left_out;  // made with some of their text left out
  std::vector<std::string> without_text;    // among not_converted: nothing to say
  int error_reports = 0;                    // made during the run
};

// The listener of one run. Every event comes from the run's own thread, in
// the order the run does its work; a listener that shows them elsewhere
// hands them on. A listener may hold the run in Notice() until the user has
// read it ("Stop at each error"); every other event returns at once.
class RunListener {
 public:
  virtual ~RunListener() = default;
  // The run got past its checks and is about to convert `files`.
  virtual void RunStarted(const std::vector<std::string>& /*files*/) {}
  virtual void FileStarted(int /*index*/, int /*count*/, const std::string& /*source*/) {}
  virtual void PhaseStarted(int /*index*/, RunPhase /*phase*/) {}
  virtual void Progress(const FileProgress& /*progress*/) {}
  virtual void Notice(const RunNotice& /*notice*/) {}
  virtual void FileFinished(const FileResult& /*result*/) {}
  // The run has ended: the last event of every run, whatever happened.
  virtual void RunFinished(const RunSummary& /*summary*/) {}
};

// Where the failures of numbered steps (see Procedure) and other notices go:
// a run hands them to its listener, the window's own procedures show them as
// its boxes. Counts the error reports it was given.
class Notices {
 public:
  virtual ~Notices() = default;
  virtual void Notify(const RunNotice& notice) = 0;
  // Called as a numbered statement of a procedure starts (see Procedure).
  // Front ends do nothing here; a test double may throw to make exactly
  // that statement fail.
  virtual void StepStarting(std::string_view /*location*/, int /*step*/) {}
  // Whether error reports are given at all: a run that was stopped holds
  // back the failures its stop caused.
  virtual bool ShowsErrorReports() const { return true; }
  // How many error reports were given through this sink.
  int ErrorReportsShown() const { return error_reports_shown_; }

 private:
  friend void ReportApplicationError(Notices& notices, std::string_view description,
                                     std::string_view location, int step);
  int error_reports_shown_ = 0;
};

}  // namespace talvorin

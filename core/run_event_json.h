// A run's events as JSON Lines: one JSON object a line, its "event" field
// naming the event. Batch jobs hand their events to their batch this way,
// and `talvorin convert --events` writes them for any other program: the
// fields are documented in the manual page and stay stable.
//
//   {"event":"run_started","files":["a.pptx","b.odp"]}
//   {"event":"file_started","file":1,"count":2,"source":"a.pptx"}
//   {"event":"phase","file":1,"phase":"speaking"}
//   {"event":"progress","file":1,"phase":"speaking","done":1200,"total":5000,"seconds_left":9.5}
//   {"event":"notice","kind":"warning","text":"..."}
//   {"event":"file_finished","file":1,"source":"a.pptx","outcome":"converted","reason":"",
//    "output":"a.mp3","audio_seconds":61.2}
//   {"event":"run_finished","not_converted":[],"stopped":[],"parts_left_out":[],
//    "without_text":[],"error_reports":0}
//
// An error report's notice adds "description", "location" and "step";
// "seconds_left" is null while the run cannot tell. Text that is not valid
// UTF-8 (a file name in another encoding) has its bad bytes replaced by
// U+FFFD.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_events.h"

namespace talvorin {

class JsonEventWriter : public RunListener {
 public:
  // Receives each event's line, ending with '\n'.
  using Sink = std::function<void(const std::string& line)>;
  explicit JsonEventWriter(Sink sink) : sink_(std::move(sink)) {}

  void RunStarted(const std::vector<std::string>& files) override;
  void FileStarted(int index, int count, const std::string& source) override;
  void PhaseStarted(int index, RunPhase phase) override;
  void Progress(const FileProgress& progress) override;
  void Notice(const RunNotice& notice) override;
  void FileFinished(const FileResult& result) override;
  void RunFinished(const RunSummary& summary) override;

 private:
  Sink sink_;
};

// Hands the event `line` holds (as JsonEventWriter wrote it) to `listener`.
// False, and nothing handed on, for a line that holds no such event.
bool ReplayEventLine(std::string_view line, RunListener& listener);

}  // namespace talvorin

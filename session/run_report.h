// What `talvorin convert` tells a script about each input: a JSON Lines
// report, one object per input in input order, each written as soon as its
// input is done, and whether an earlier result can stand.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/run_choices.h"
#include "session/result_placement.h"

namespace talvorin {

enum class InputStatus { kConverted, kSkipped, kFailed, kPartial };

// "converted", "skipped", "failed", "partial".
const char* StatusName(InputStatus status);

struct InputReport {
  std::string source;
  std::string output;
  InputStatus status = InputStatus::kFailed;
  std::string reason;  // for failed and partial
  int slides = 0;      // chapters of the result
  double audio_seconds = 0;
  int bitrate = 0;     // kbit/s of the MP3
  double seconds = 0;  // time spent on the input
};

// One line of the report: a JSON object with "source", "output",
// "status", "reason" (failed and partial only), "slides", "audio_seconds",
// "bitrate" and "seconds", and a newline.
std::string ReportLine(const InputReport& report);

// The slides and audio length of the finished result at `report.output`;
// both stay 0 when it cannot be read.
void AddResultFacts(InputReport& report);

// True when the result of `placement` exists, is newer than its
// presentation and was made with the choices `settings`
// (ResultSettingsText) as its tag records, with its transcript beside it
// when one is asked for: it need not be made again.
bool ResultUpToDate(const ResultPlacement& placement, const std::string& settings,
                    TranscriptFormat transcript = TranscriptFormat::kNone);

// Hands the inputs' reports on in input order, each as soon as it and
// every input before it are done.
class InputReports {
 public:
  using Sink = std::function<void(const InputReport&)>;
  InputReports(std::vector<InputReport> inputs, Sink sink);
  // Input `index` (0-based) is done; its report is filled in by now.
  InputReport& At(std::size_t index) { return inputs_[index]; }
  void Done(std::size_t index);
  const std::vector<InputReport>& All() const { return inputs_; }

 private:
  // Hands on every report from the next one up to the first not done.
  void HandOn();
  std::vector<InputReport> inputs_;
  std::vector<bool> done_;
  std::size_t next_ = 0;
  Sink sink_;
};

}  // namespace talvorin

// What a batch of job processes shows while it runs.
#pragma once

#include <string>

#include "core/run_events.h"

namespace talvorin {

// The exit status of a job whose file was converted with parts left out
// (0: converted, 1: not converted, 2: a set-up error).
inline constexpr int kJobPartsLeftOutStatus = 3;

// What a batch shows while it runs. Entries are 1-based, in input order.
class BatchDisplay {
 public:
  virtual ~BatchDisplay() = default;
  // The job of `entry` reported a new state ("starting" when it is started,
  // then the phases of its run, see PhaseName).
  virtual void JobState(int entry, const std::string& state) = 0;
  // How far the job of `entry` is with its file, as its run tells it.
  virtual void JobProgress(int /*entry*/, const FileProgress& /*progress*/) {}
  // The job of `entry` ended with `result` (its outcome, and the reason its
  // run gave, or why the job itself failed); called in the order the jobs
  // end.
  virtual void JobFinished(int entry, const FileResult& result) = 0;
  // What the job of `entry` told the user, as it wrote it (empty when it
  // said nothing), with how it ended (as for JobFinished). Called once per
  // entry, in input order, as soon as every earlier entry has been handed
  // on.
  virtual void JobMessages(int entry, const std::string& text, const FileResult& result) = 0;
  // Called at least every 100 ms while jobs run.
  virtual void Waiting() {}
};

}  // namespace talvorin

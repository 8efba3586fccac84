// What a batch of job processes shows while it runs.
#pragma once

#include <string>

namespace talvorin {

// What a batch shows while it runs. Entries are 1-based, in input order.
class BatchDisplay {
 public:
  virtual ~BatchDisplay() = default;
  // The job of `entry` reported a new state ("starting" when it is started,
  // then the phases its job writes, see PhaseName).
  virtual void JobState(int entry, const std::string& state) = 0;
  // The job of `entry` ended; called in the order the jobs end.
  virtual void JobFinished(int entry, bool converted) = 0;
  // The job of `entry` made its MP3 file with some of the text left out;
  // called just before its JobFinished (converted).
  virtual void JobLeftPartsOut(int /*entry*/) {}
  // What the job of `entry` told the user, as it wrote it (empty when it
  // said nothing), and `failure`: why the job itself failed (it could not be
  // started, or a signal ended it), empty when it ended by itself. Called
  // once per entry, in input order, as soon as every earlier entry has been
  // handed on.
  virtual void JobMessages(int entry, const std::string& text, const std::string& failure) = 0;
  // Called at least every 100 ms while jobs run.
  virtual void Waiting() {}
};

}  // namespace talvorin

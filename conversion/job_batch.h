// Several presentations converted at the same time, each by a job process of
// its own: this program's `convert` for that one file, with its own speech
// worker and encoder, and its work files in a folder of the job's own.
//
// The job folders live inside the batch's own run folder, whose lock the
// caller holds for the whole batch ("job-1", "job-2", ... one per parallel
// slot, reused by the slot's next job); the batch's owner removes them when
// the batch ends, and what a killed batch left goes with its run folder.
#pragma once

#include <atomic>

#include <functional>
#include <string>
#include <vector>

#include "process/child_registry.h"

#include "core/batch_display.h"

namespace talvorin {

// The command that converts entry `entry` alone with `job_folder` as its work
// folder base. Its exit status tells the result: 0 converted,
// kJobPartsLeftOutStatus converted with parts left out, anything else not.
// Its standard output carries its run's events as JSON Lines (see
// run_event_json.h); what it writes on standard error is handed on as its
// messages.
using JobCommand = std::function<std::vector<std::string>(int entry, const std::string& job_folder)>;

// The folder of parallel slot `slot` (1-based): work_folder + "/job-<slot>".
std::string JobFolder(const std::string& work_folder, int slot);

// Removes the job folders in `work_folder` (with all they hold). Throws talvorin::Error naming the folder that stays.
void RemoveJobFolders(const std::string& work_folder);

// Converts `sources` (entry i is sources[i - 1]) by running `command` for each,
// at most `parallel` at a time, started in input order. Job processes are
// listed in `registry` while they run; killing them with SIGTERM lets each
// remove its unfinished output. A job that cannot be started or that ends by
// a signal is not converted, its reason handed on with its messages. Returns the entries that were not converted, in
// input order; those converted with parts left out go to `parts_left_out`
// when given. Once `stop` is set, no further job starts and the running ones
// are told to stop with SIGTERM.
std::vector<int> RunJobBatch(const std::vector<std::string>& sources, int parallel,
                             const std::string& work_folder, const JobCommand& command,
                             ChildRegistry& registry, BatchDisplay& display,
                             std::vector<int>* parts_left_out = nullptr,
                             const std::atomic<bool>* stop = nullptr);

}  // namespace talvorin

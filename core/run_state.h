// State of the conversion run that other procedures read and raise, and what
// one run resolves once for all its steps.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace talvorin {

struct RunState {
  // True while a conversion run (or the rate test) is busy.
  bool is_saving = false;
  // Step counter printed at the end of every progress text; reset per file,
  // raised at each progress step and by every poll of the encoder runner.
  std::int32_t progress_tick = 0;
  // 1-based index of the list entry being converted.
  std::int32_t current_file_index = 0;
};

// The work folder of one run, resolved (environment read, created, checked)
// at its first use and kept for the rest of the run. When it cannot be used,
// every use throws the same talvorin::Error, so that each step that needs it
// fails on its own as before.
class RunContext {
 public:
  const std::string& WorkFolder();
  // "<work folder>/<name>".
  std::string WorkFile(const std::string& name) { return WorkFolder() + "/" + name; }

 private:
  bool resolved_ = false;
  std::string work_folder_;
  std::exception_ptr refusal_;
};

}  // namespace talvorin

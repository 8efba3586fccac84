// State of the conversion run that other procedures read and raise.
#pragma once

#include <cstdint>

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

}  // namespace talvorin

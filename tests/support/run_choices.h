// What the run tests build again and again: choices, and engines to run with.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/run_choices.h"

namespace talvorin {
class SpeechEngine;
}

namespace talvorin::testing {

// A share of `engine` that does not own it (an engine the test keeps).
inline std::shared_ptr<SpeechEngine> Borrowed(SpeechEngine* engine) {
  return std::shared_ptr<SpeechEngine>(std::shared_ptr<SpeechEngine>(), engine);
}

// Results into `folder`, spoken with `speech`.
inline RunChoices OutputChoices(std::string folder, SpeechSettings speech) {
  RunChoices choices;
  choices.save = SaveOption::kOutputFolder;
  choices.output_folder = std::move(folder);
  choices.speech = speech;
  return choices;
}

}  // namespace talvorin::testing

// The speech engine backed by libespeak-ng, running in this process.
//
// espeak-ng keeps its state in globals, so at most one engine object may
// exist in a process at a time; a second OpenEspeakEngine() while one lives
// throws. The object terminates the library when destroyed.
#pragma once

#include <memory>

#include "speech/speech_engine.h"

namespace talvorin {

// Initialises espeak-ng and gathers its voices. Throws talvorin::Error when
// the library cannot be initialised (e.g. its data folder is missing) or
// when another engine object is still alive.
std::unique_ptr<SpeechEngine> OpenEspeakEngine();

}  // namespace talvorin

#include "speech/espeak_engine.h"

namespace talvorin {

std::unique_ptr<SpeechEngine> OpenEspeakEngine() {
  throw Error("Cannot start the speech engine: not available yet");
}

}  // namespace talvorin

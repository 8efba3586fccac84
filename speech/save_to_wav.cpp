#include "speech/save_to_wav.h"

namespace talvorin {

void SaveToWAV(UserInterface&, SpeechEngine*, const SpeechSettings&, const std::string&,
               const std::string&) {}

}  // namespace talvorin

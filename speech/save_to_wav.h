// Speaking one chunk file into a WAV file, or a text aloud.
#pragma once

#include <string>

#include "core/ui_port.h"
#include "speech/speech_engine.h"
#include "speech/speech_settings.h"

namespace talvorin {

// With a non-empty `wav_path`, `text` is the path of a chunk text file
// (Windows-1252) whose contents are spoken into `wav_path`; with an empty
// `wav_path`, `text` itself (UTF-8) is spoken aloud. `settings` picks voice,
// volume and rate; a voice index beyond the collection falls back to the
// default voice. A null `engine` means no speech engine could be created.
// Failures are reported to the user (or dropped) and never thrown; when
// speaking into the file fails, no WAV file is left behind.
void SaveToWAV(UserInterface& ui, SpeechEngine* engine, const SpeechSettings& settings,
               const std::string& text, const std::string& wav_path);

}  // namespace talvorin

// Speaking a text aloud, and the encoding the work files hold text in.
#pragma once

#include <string>

#include "core/ui_port.h"
#include "speech/speech_engine.h"
#include "core/speech_settings.h"
#include "util/text_codec.h"

namespace talvorin {

// How the work file and the chunk files hold the text for voice
// `voice_index` (-1: the default voice) of `engine`: Windows-1252 for an
// English voice, UTF-8 for any other. Without an engine or with an index
// beyond its voices, Windows-1252.
TextEncoding WorkTextEncoding(const SpeechEngine* engine, int voice_index);

// What the user is told when there is no sound output to speak on.
inline constexpr char kNoSoundOutputMessage[] =
    "No sound output was found, so the text cannot be spoken aloud.\r\r"
    "Check that a sound card, speakers or headphones are connected and not muted. MP3 files "
    "are made without one.";

// Speaks `text` (UTF-8) aloud. `settings` picks voice, volume and rate; a
// voice index beyond the collection falls back to the default voice. A null
// `engine` means no speech engine could be created. Failures are reported to
// the user (or dropped) and never thrown: a voice that cannot be loaded,
// and no sound output to play on, are told; the rest is dropped.
void SpeakAloud(UserInterface& ui, SpeechEngine* engine, const SpeechSettings& settings,
                const std::string& text);

}  // namespace talvorin

// Speaking a text aloud, and the encoding the work files hold text in.
#pragma once

#include <string>

#include "core/run_events.h"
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

// Speaks `text` (UTF-8) aloud and returns when done. `settings` picks
// voice, volume and rate; a voice index beyond the collection falls back to
// the default voice. A null `engine` means no speech engine could be
// created. Failures go to `notices` (or are dropped) and are never thrown: a
// voice that cannot be loaded is told as information, no sound output to
// play on as a warning; the rest is dropped.
void SpeakAloud(Notices& notices, SpeechEngine* engine, const SpeechSettings& settings,
                const std::string& text);

}  // namespace talvorin

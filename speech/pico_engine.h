// The speech engine backed by SVOX Pico (Debian's non-free libttspico0 and
// libttspico-data), loaded at run time: without the library or its language
// files the engine offers no voices, and nothing else changes. One voice per
// installed language, named "pico-<language>" such as "pico-de-DE". Pico
// speaks at 16 kHz; the WAV files hold 22,050 Hz.
#pragma once

#include <memory>
#include <string>

#include "speech/speech_engine.h"

namespace talvorin {

inline constexpr char kPicoLibrary[] = "libttspico.so.0";
inline constexpr char kPicoLanguageFolder[] = "/usr/share/pico/lang";

// Never throws for a missing library, function or language file: the engine
// then has no voices (a language lacking either of its two files is left
// out). One engine object speaks at a time.
std::unique_ptr<SpeechEngine> OpenPicoEngine(const std::string& library = kPicoLibrary,
                                             const std::string& language_folder = kPicoLanguageFolder);

}  // namespace talvorin

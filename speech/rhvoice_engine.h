// The speech engine backed by RHVoice (Debian's non-free librhvoice5 with
// its voice packages, such as rhvoice-english), loaded at run time: without
// the library or its voices the engine offers no voices, and nothing else
// changes. Voices are named "rhvoice-<voice>" in lower case, such as
// "rhvoice-bdl". RHVoice speaks at 24 kHz; the WAV files hold 22,050 Hz.
#pragma once

#include <memory>
#include <string>

#include "speech/speech_engine.h"

namespace talvorin {

inline constexpr char kRhvoiceLibrary[] = "libRHVoice.so.5";
inline constexpr char kRhvoiceData[] = "/usr/share/RHVoice";
inline constexpr char kRhvoiceConfig[] = "/etc/RHVoice";

// Never throws for a missing library, function or voice data: the engine
// then has no voices. One engine object speaks at a time.
std::unique_ptr<SpeechEngine> OpenRhvoiceEngine(const std::string& library = kRhvoiceLibrary,
                                                const std::string& data_path = kRhvoiceData);

}  // namespace talvorin

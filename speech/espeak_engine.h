// The speech engine backed by libespeak-ng, running in this process.
//
// espeak-ng keeps its state in globals, so at most one engine object may
// exist in a process at a time; OpenEspeakEngine() throws while another one
// is alive. The library is initialised by the first successful open and stays
// initialised until the process ends: re-initialising espeak-ng 1.51 after
// espeak_ng_Terminate() can hang, so a destroyed engine only gives the
// library back (its data folder is fixed by that first open).
//
// An engine object is used from one thread at a time; calls made while it is
// speaking (from handlers run by the event pump) throw SpeakingError.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "speech/speech_engine.h"

namespace talvorin {

// Initialises espeak-ng (data folder from ESPEAK_DATA_PATH, else the
// library's own) and gathers its voices: every voice this machine can load,
// each one tried. With `only_voice`, the engine has just the voice of that
// identifier or name (ASCII letters compared without case), when it loads,
// and no other voice is tried (a speech worker, or a conversion that needs
// only its chosen voice, starts that much sooner). Throws talvorin::Error
// when the library cannot be initialised, when its sample rate is not
// 22,050 Hz, or while another engine object is alive. The voice of
// `order_locale`'s language comes first (see VoiceOrderLocale).
std::unique_ptr<SpeechEngine> OpenEspeakEngine(std::string_view only_voice = {},
                                               std::string_view order_locale = {});

// Words per minute for a rate of -10..10: 175 x SpeedFactor(rate), rounded
// (80 at -10, 126 at -3, 175 at 0, 440 at 10).
int WordsPerMinuteForRate(int rate);

// The language tags to look for first, from a locale name such as
// "de_AT.UTF-8@euro": {"de-at", "de"}. "C", "POSIX" and empty text give
// {"en"}.
std::vector<std::string> LanguageTagsForLocale(std::string_view locale);

// The user's locale for messages: LC_ALL, else LC_MESSAGES, else LANG.
std::string CurrentLocaleName();

// The locale voices are ordered for when `order_locale` names it, else
// CurrentLocaleName(). kFixedVoiceOrder orders them the same way under every
// locale (the command line's indexes, which scripts keep).
inline constexpr std::string_view kFixedVoiceOrder = "C";
std::string VoiceOrderLocale(std::string_view order_locale);

}  // namespace talvorin

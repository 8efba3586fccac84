// The speech engine backed by Flite (Debian's libflite), running in this
// process, with the English voices compiled into the library: flite-rms
// (the first), flite-slt, flite-awb and flite-kal16.
//
// Flite keeps its voices in globals: they are registered once per process
// (by the first open) and never released; engine objects share them, and
// one engine object speaks at a time (calls made meanwhile throw
// SpeakingError).
//
// Text is spoken sentence by sentence (see SplitSentences), each sentence's
// samples scaled, resampled to 22,050 Hz with libsoxr and appended to the
// WAV file at once, so memory does not grow with the length of the text.
// Speaking into a file reseeds the C library's rand() (which Flite's voices
// draw their noise from), so the same text always gives the same bytes.
#pragma once

#include <cstddef>
#include <memory>

#include "speech/speech_engine.h"

namespace talvorin {

// The longest piece of text handed to Flite in one call.
inline constexpr std::size_t kFliteSentenceBytes = 400;

// Registers the voices on first use. Throws talvorin::Error when Flite
// cannot be started.
std::unique_ptr<SpeechEngine> OpenFliteEngine();

// Flite's duration stretch for rate -10..10: the inverse of SpeedFactor(),
// times the voice's own stretch `voice_stretch`.
double FliteDurationStretch(int rate, double voice_stretch);

}  // namespace talvorin

/*
 * Default SpeakInto: speaks into a side WAV file, appends its audio to the open writer, and the
 * guard unlinks the side file on every exit, including a throw.
 */
#include "speech/speech_engine.h"

#include <unistd.h>

#include "core/wav_writer.h"
#include "speech/wav_file.h"

namespace talvorin {

void SpeechEngine::SpeakInto(std::string_view text, WavWriter& wav, const SpeechSettings& settings) {
  const std::string beside = wav.path() + ".slide.wav";
  struct Remove {
    const std::string& path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{beside};
  SpeakToWav(text, beside, settings);
  AppendWavFile(wav, beside);
}

}  // namespace talvorin

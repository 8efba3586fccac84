// The user's speech choices, read at the moment a procedure needs them.
#pragma once

namespace talvorin {

struct SpeechSettings {
  int volume = 100;     // 0..100
  int rate = -3;        // -10..10
  int voice_index = 0;  // position in the voice collection, -1 for none
};

// The voice index that asks for a voice of each presentation's own language.
inline constexpr int kAutomaticVoice = -2;
// How the automatic choice is named where a voice is named by text.
inline constexpr char kAutomaticVoiceName[] = "auto";

}  // namespace talvorin

// The voices as the front ends see them: what a voice is, and the
// drop-down that lists them.
#pragma once

#include <string>

#include "core/speech_settings.h"

namespace talvorin {

struct VoiceInfo {
  std::string name;         // unique among all engines' voices, e.g. "gmw/en" or "flite-slt"
  std::string description;  // what the voice list shows, e.g. "English (Great Britain)"
  std::string engine = {};    // "espeak-ng", "flite", "rhvoice" or "pico"
  std::string language = {};  // the voice's main language tag, e.g. "en-gb", "ru"
};

// The drop-down that lists the voices. Its first entry asks for a voice of
// each presentation's own language; entry k + 1 is voice k of the engine.
class VoiceList {
 public:
  virtual ~VoiceList() = default;
  // Removes every entry; afterwards nothing is selected. Raises no notification.
  virtual void Clear() = 0;
  // Appends an entry without selecting anything. Raises no notification.
  virtual void Append(const std::string& description) = 0;
  virtual int Count() const = 0;
  // Selects entry `index` (0-based; -1 selects nothing) and raises the list's
  // click notification. Throws talvorin::Error for an index outside -1..Count()-1.
  virtual void Select(int index) = 0;
  // The selected entry's index, -1 when none.
  virtual int Selected() const = 0;
};

inline constexpr char kAutomaticVoiceEntry[] = "Automatic (the presentation's language)";

// The voice (an index as SpeechSettings holds it: kAutomaticVoice, a voice
// position, or -1 for none) that entry `entry` of the list stands for, and
// back.
constexpr int VoiceOfEntry(int entry) {
  return entry == 0 ? kAutomaticVoice : entry > 0 ? entry - 1 : entry;
}
constexpr int EntryOfVoice(int voice) {
  return voice == kAutomaticVoice ? 0 : voice >= 0 ? voice + 1 : voice;
}

}  // namespace talvorin

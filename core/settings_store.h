// The per-user store of named text values. Every control writes its own key
// the moment it changes; the window's load sequence reads the keys back.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace talvorin {

// Keys of the store (all in one application name and section).
namespace setting_key {
inline constexpr char kVolumeLevel[] = "Volume Level";
inline constexpr char kSpeechRate[] = "Speech Rate";
inline constexpr char kCombo[] = "Combo";
inline constexpr char kOutputFolder[] = "Text1";
inline constexpr char kSaveToFolder[] = "Option1";
inline constexpr char kSaveBesideSource[] = "Option2";
inline constexpr char kLastFolder[] = "LastFolder";
inline constexpr char kLastFolderDot[] = "LastFolderDot";
inline constexpr char kExtension[] = "Extension";
inline constexpr char kSnapshot[] = "Snapshot";
inline constexpr char kNotes[] = "Notes";  // speak each slide's speaker notes too
// The main window's size when last closed, in twips, and whether it was
// maximised (then the size is the one it goes back to).
inline constexpr char kWindowWidth[] = "Window Width";
inline constexpr char kWindowHeight[] = "Window Height";
inline constexpr char kWindowMaximized[] = "Window Maximized";
// A run's error report waits for OK instead of going to the window's list.
inline constexpr char kStopAtEachError[] = "StopAtEachError";
// The spoken script, as the window's Options dialog chooses it: the
// pronunciation list's path (empty: the user's default list), the seconds
// of silence between slides, the slides read (empty: all), and whether
// hidden slides are left out; the transcript's format ("vtt", "srt",
// "lrc"; empty: none).
inline constexpr char kPronunciationList[] = "PronunciationList";
inline constexpr char kSlidePause[] = "SlidePause";
inline constexpr char kSlides[] = "Slides";
inline constexpr char kSkipHidden[] = "SkipHidden";
inline constexpr char kTranscript[] = "Transcript";
}  // namespace setting_key

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored text of `key`, or `default_text` when the key is absent.
  virtual std::string ReadSetting(const std::string& key, const std::string& default_text) = 0;
  // Creates or replaces the key's value at once. Throws talvorin::Error when
  // the store cannot be written.
  virtual void WriteSetting(const std::string& key, const std::string& value) = 0;
};

// A store that lives in memory only, for the tests and the headless commands.
class MemorySettingsStore : public SettingsStore {
 public:
  std::string ReadSetting(const std::string& key, const std::string& default_text) override;
  void WriteSetting(const std::string& key, const std::string& value) override;
  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  const std::map<std::string, std::string>& Values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

// Texts as the store keeps them: plain decimal, and "True" / "False".
std::string SettingText(int value);
std::string SettingText(bool value);

// The value of the text's leading number: leading blanks skipped, then an
// optional sign, digits, an optional fraction and exponent; 0 when the text
// does not start with a number ("2.5x" -> 2.5, "abc" -> 0).
double LeadingNumber(std::string_view text);
// The nearest integer of the leading number, halves going to the even
// neighbour ("2.5" -> 2, "3.5" -> 4). Throws talvorin::Error when it does not
// fit a 32-bit integer.
int SettingInteger(std::string_view text);
// "True" / "False" (any letter case, blanks around ignored) or a number,
// where non-zero is true. Throws talvorin::Error for any other text.
bool SettingBoolean(std::string_view text);

}  // namespace talvorin

/*
 * Drives the process-wide espeak-ng library as one SpeechEngine at a time. OpenEspeakEngine locks
 * the shared Library record, initialises espeak-ng on the first open, marks the library lent and
 * builds an EspeakEngine, whose constructor loads every loadable voice (default voice first) or
 * just one named voice. Each speaking call claims the engine's busy flag, then Configure selects
 * the voice and sets volume and rate, and Synthesize runs espeak-ng synchronously. For files,
 * SynthCallback appends each block of samples to the WavWriter reached through the SynthTarget in
 * the event's user data. Destroying the engine clears the lent mark and leaves the library
 * initialised.
 */
#include "speech/espeak_engine.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>

#include "speech/speech_rate.h"
#include "core/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

namespace talvorin {
namespace {

// Points standard error at /dev/null while it lives. espeak-ng writes its
// notes with fprintf(stderr), which has no other off switch.
class QuietStderr {
 public:
  // Flushes first so text already buffered for stderr reaches the real stream instead of being
  // swallowed. The redirect happens only when both the saved copy and /dev/null opened; otherwise
  // stderr is left alone.
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  // Flushes again so anything buffered while quiet goes to /dev/null, then puts the saved
  // descriptor back on STDERR_FILENO and closes the copy.
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  // Duplicate of the original stderr, or -1 when dup failed, in which case the destructor restores
  // nothing.
  int saved_ = -1;
};


// The only output rate accepted: InitialiseLibrary rejects data that synthesises at any other
// rate, and each WavWriter is opened at this rate.
constexpr int kSampleRate = 22050;

// The buffer starts zeroed, so a lookup that writes nothing yields empty text.
std::string StatusText(espeak_ng_STATUS status) {
  char text[512] = {};
  espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
  return text;
}

// What the library's one synth callback writes into for the current call.
struct SynthTarget {
  WavWriter* wav = nullptr;
  // Holds an exception thrown while appending, since it cannot be thrown through espeak-ng's C
  // frames; SpeakInto rethrows it once synthesis returns.
  std::exception_ptr error;
};

// A zero return lets synthesis go on. With no target, no WavWriter or no samples it does nothing,
// which is how SpeakAloud (target nullptr) lets espeak-ng play the audio itself.
int SynthCallback(short* samples, int count, espeak_EVENT* events) {
  // The SynthTarget pointer handed to espeak_ng_Synthesize comes back as the user data of the
  // event list.
  auto* target = events ? static_cast<SynthTarget*>(events->user_data) : nullptr;
  if (target == nullptr || target->wav == nullptr) return 0;
  if (samples == nullptr || count <= 0) return 0;
  try {
    target->wav->Append(std::span<const std::int16_t>(samples, static_cast<std::size_t>(count)));
    return 0;
  } catch (...) {
    target->error = std::current_exception();
    return 1;  // stops synthesis
  }
}

// The library's process-wide state: initialised once, lent to one engine.
struct Library {
  // Guards both flags; OpenEspeakEngine and the engine destructor take it.
  std::mutex mutex;
  bool initialised = false;
  bool lent = false;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

// Runs under the Library lock. The caller marks the library initialised only after this returns,
// so a throw means the next open tries again.
void InitialiseLibrary() {
  // Null lets the library pick its data folder; espeak_Info then reports that folder, which is
  // used only in the error messages below.
  espeak_ng_InitializePath(nullptr);
  const char* data_path = nullptr;
  espeak_Info(&data_path);
  std::string folder = data_path ? data_path : "";
  espeak_ng_ERROR_CONTEXT context = nullptr;
  espeak_ng_STATUS status = espeak_ng_Initialize(&context);
  // Released before the status is checked, so the throw below leaves no context behind.
  espeak_ng_ClearErrorContext(&context);
  if (status != ENS_OK) {
    throw Error("Cannot start the speech engine with the data in", folder,
                                StatusText(status));
  }
  status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
  if (status != ENS_OK) {
    throw Error("Cannot start the speech engine with the data in", folder,
                                StatusText(status));
  }
  // WavWriter is opened at kSampleRate, so samples at another rate would be written under a wrong
  // header; such data is refused here.
  if (int rate = espeak_ng_GetSampleRate(); rate != kSampleRate) {
    throw Error("Cannot use the speech engine with the data in", folder,
                                "it makes " + std::to_string(rate) +
                                    " samples per second, not 22050");
  }
  // Installed once for the process; later synchronous synthesis delivers its samples here.
  espeak_SetSynthCallback(SynthCallback);
}

// (priority, tag) pairs of a voice's language list.
std::vector<std::pair<int, std::string>> LanguagesOf(const espeak_VOICE& voice) {
  std::vector<std::pair<int, std::string>> out;
  if (voice.languages == nullptr) return out;
  // Each entry is a priority byte followed by a NUL-terminated tag, and the list ends at a zero
  // byte. For priority 5 followed by "en-us", the step is strlen("en-us") + 2 = 7: past the
  // priority byte, the five letters and the terminator.
  for (const char* p = voice.languages; *p != 0; p += std::strlen(p + 1) + 2) {
    out.emplace_back(static_cast<unsigned char>(*p), std::string(p + 1));
  }
  return out;
}

class EspeakEngine final : public SpeechEngine {
 public:
  // An empty only_voice means every voice, ordered by the locale; otherwise only the named voice
  // is tried, and voices_ stays empty when it does not load.
  EspeakEngine(std::string_view only_voice, std::string_view order_locale) {
    if (only_voice.empty()) {
      LoadVoices(VoiceOrderLocale(order_locale));
    } else {
      LoadVoice(only_voice);
    }
  }
  // Hands the library back so another engine can be opened; espeak-ng itself stays initialised.
  ~EspeakEngine() override {
    std::lock_guard lock(TheLibrary().mutex);
    TheLibrary().lent = false;
  }

  const std::vector<VoiceInfo>& Voices() const override { return voices_; }

  void SpeakToWav(std::string_view text, const std::string& wav_path,
                  const SpeechSettings& settings) override {
    // Finish runs only when speaking succeeded; a throw from SpeakInto skips it.
    WavWriter wav(wav_path, kSampleRate);
    SpeakInto(text, wav, settings);
    wav.Finish();
  }

  void SpeakInto(std::string_view text, WavWriter& wav, const SpeechSettings& settings) override {
    // Claimed before Configure, so a call made during synthesis throws instead of changing the
    // voice mid-speech.
    BusyGuard busy(*this);
    Configure(settings);
    SynthTarget target{&wav, nullptr};
    espeak_ng_STATUS status = Synthesize(text, &target);
    // A failed append takes precedence over the status, since returning 1 from the callback is
    // what stopped synthesis.
    if (target.error) std::rethrow_exception(target.error);
    if (status != ENS_OK) throw SpeakingError(StatusText(status), false);
  }

  void SpeakAloud(std::string_view text, const SpeechSettings& settings) override {
    BusyGuard busy(*this);
    Configure(settings);
    const std::string copy(text);
    // Makes espeak-ng play through its own audio output for this call only.
    auto mode = static_cast<espeak_ng_OUTPUT_MODE>(ENOUTPUT_MODE_SYNCHRONOUS |
                                                   ENOUTPUT_MODE_SPEAK_AUDIO);
    espeak_ng_STATUS status = espeak_ng_InitializeOutput(mode, 0, nullptr);
    if (status == ENS_OK) status = Synthesize(copy, nullptr);
    // Restores plain synchronous output even after a failure, so later SpeakInto calls receive
    // samples through SynthCallback again; its own status is not checked.
    espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status == ENS_AUDIO_ERROR) {
      throw SpeakingError(StatusText(status), SpeakingError::Cause::kNoAudioOutput);
    }
    if (status != ENS_OK) throw SpeakingError(StatusText(status), false);
  }

 private:
  // Holds the engine's busy flag for one speaking call and clears it on every exit, throws
  // included.
  class BusyGuard {
   public:
    explicit BusyGuard(EspeakEngine& engine) : engine_(engine) {
      // exchange returns the old value: true means a call is already under way, so this
      // constructor throws, its destructor never runs, and the flag stays owned by the first call.
      if (engine_.busy_.exchange(true)) {
        throw SpeakingError("The speech engine is already speaking", false);
      }
    }
    ~BusyGuard() { engine_.busy_ = false; }

   private:
    EspeakEngine& engine_;
  };

  // Tries every listed voice under QuietStderr, keeps those that load, then fills voices_ with the
  // locale's default voice first.
  void LoadVoices(const std::string& order_locale) {
    const espeak_VOICE** listed = espeak_ListVoices(nullptr);
    std::vector<const espeak_VOICE*> usable;
    // Loading a voice whose full dictionary is missing makes espeak-ng
    // print a note on standard error; probing every voice is not the
    // user's business, so the notes are kept off the terminal.
    const QuietStderr quiet;
    for (int i = 0; listed != nullptr && listed[i] != nullptr; ++i) {
      // Leaves out voices this machine cannot load.
      if (espeak_ng_SetVoiceByName(listed[i]->identifier) == ENS_OK) usable.push_back(listed[i]);
    }
    std::size_t first = DefaultVoice(usable, order_locale);
    for (std::size_t i = 0; i < usable.size(); ++i) {
      // Moves the default to index 0 and shifts the voices before it down by one, keeping the rest
      // in place: with five usable voices and first = 3, i = 0..4 take k = 3, 0, 1, 2, 4.
      std::size_t k = i == 0 ? first : (i <= first ? i - 1 : i);
      const auto languages = LanguagesOf(*usable[k]);
      // The language stored is the voice's first listed tag, or empty text when it lists none.
      voices_.push_back({usable[k]->identifier, usable[k]->name, "espeak-ng",
                         languages.empty() ? std::string() : languages.front().second});
    }
  }

  // The one voice named `wanted` (identifier or name, ASCII letters
  // compared without case), when it loads; no other voice is tried.
  void LoadVoice(std::string_view wanted) {
    const espeak_VOICE** listed = espeak_ListVoices(nullptr);
    auto same = [](std::string_view a, std::string_view b) {
      return a.size() == b.size() &&
             std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
             });
    };
    const QuietStderr quiet;
    for (int i = 0; listed != nullptr && listed[i] != nullptr; ++i) {
      const espeak_VOICE& voice = *listed[i];
      // The first match in the library's list order decides, and a voice that then fails to load
      // ends the search with no voice at all.
      if (!same(voice.identifier, wanted) && !same(voice.name, wanted)) continue;
      if (espeak_ng_SetVoiceByName(voice.identifier) != ENS_OK) return;
      const auto languages = LanguagesOf(voice);
      voices_.push_back({voice.identifier, voice.name, "espeak-ng",
                         languages.empty() ? std::string() : languages.front().second});
      return;
    }
  }

  // The voice for the user's locale, else English, else the first.
  static std::size_t DefaultVoice(const std::vector<const espeak_VOICE*>& voices,
                                  const std::string& order_locale) {
    // Tags are tried in order, so a locale's full tag wins over its language alone and both over
    // the English fallback: "pt_BR" gives pt-br, pt, then en.
    std::vector<std::string> tags = LanguageTagsForLocale(order_locale);
    tags.push_back("en");
    for (const std::string& tag : tags) {
      std::size_t best = voices.size();
      // Above any value a priority byte can hold, so the first matching tag always replaces it.
      int best_priority = 1 << 20;
      for (std::size_t i = 0; i < voices.size(); ++i) {
        for (const auto& [priority, language] : LanguagesOf(*voices[i])) {
          // Lower numbers are preferred; with equal priorities the earlier voice keeps the place,
          // since the comparison is strict.
          if (language == tag && priority < best_priority) {
            best = i;
            best_priority = priority;
          }
        }
      }
      if (best < voices.size()) return best;
    }
    // No voice lists any of the tags: the first usable voice.
    return 0;
  }

  // Runs before each synthesis because espeak-ng's voice and parameters are global, so the last
  // call's settings would otherwise carry over.
  void Configure(const SpeechSettings& settings) {
    if (voices_.empty()) throw SpeakingError("No speech engine voice is installed", false);
    // -1 asks for the default, which LoadVoices put at index 0.
    int index = settings.voice_index == -1 ? 0 : settings.voice_index;
    if (index < 0 || static_cast<std::size_t>(index) >= voices_.size()) {
      throw Error("Cannot select voice " + std::to_string(settings.voice_index) + ": only " +
                  std::to_string(voices_.size()) + " voices are installed");
    }
    const std::string& name = voices_[static_cast<std::size_t>(index)].name;
    espeak_ng_STATUS status = espeak_ng_SetVoiceByName(name.c_str());
    if (status != ENS_OK) {
      throw SpeakingError(DescribeFailure("Cannot load voice", name, StatusText(status)), true);
    }
    espeak_ng_SetParameter(espeakVOLUME, settings.volume, 0);
    espeak_ng_SetParameter(espeakRATE, WordsPerMinuteForRate(settings.rate), 0);
  }

  // Plain UTF-8 text: markup is not interpreted.
  static espeak_ng_STATUS Synthesize(std::string_view text, SynthTarget* target) {
    std::string terminated(text);
    // The length counts the terminating NUL, and the flags carry only espeakCHARS_UTF8, so no SSML
    // is parsed.
    return espeak_ng_Synthesize(terminated.c_str(), terminated.size() + 1, 0, POS_CHARACTER, 0,
                                espeakCHARS_UTF8, nullptr, target);
  }

  std::vector<VoiceInfo> voices_;
  std::atomic<bool> busy_ = false;
};

}  // namespace

// Clamped to espeak-ng's accepted range, so any SpeedFactor result gives a rate the library takes.
int WordsPerMinuteForRate(int rate) {
  const long wpm = std::lround(espeakRATE_NORMAL * SpeedFactor(rate));
  return static_cast<int>(std::clamp<long>(wpm, espeakRATE_MINIMUM, espeakRATE_MAXIMUM));
}

std::string CurrentLocaleName() {
  // An empty variable counts as unset and the search moves on to the next one.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != 0) return value;
  }
  return {};
}

std::string VoiceOrderLocale(std::string_view order_locale) {
  return order_locale.empty() ? CurrentLocaleName() : std::string(order_locale);
}

std::vector<std::string> LanguageTagsForLocale(std::string_view locale) {
  // Drops the codeset and modifier: "sr_RS@latin" gives base "sr_RS", then tag "sr-rs" with the
  // underscore turned to a dash and letters lowered.
  std::string_view base = locale.substr(0, locale.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return {"en"};
  std::string tag;
  for (char c : base) {
    tag += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::vector<std::string> tags{tag};
  // Adds the language alone only when a region follows; "fr" yields just {"fr"}.
  if (auto dash = tag.find('-'); dash != std::string::npos) tags.push_back(tag.substr(0, dash));
  return tags;
}

std::unique_ptr<SpeechEngine> OpenEspeakEngine(std::string_view only_voice,
                                               std::string_view order_locale) {
  Library& library = TheLibrary();
  // The lock covers the check, initialisation and construction, so two opens cannot both see the
  // library as free.
  std::lock_guard lock(library.mutex);
  if (library.lent) {
    throw Error("Cannot open the speech engine: another speech engine object is still open");
  }
  if (!library.initialised) {
    InitialiseLibrary();
    library.initialised = true;
  }
  library.lent = true;
  try {
    return std::make_unique<EspeakEngine>(only_voice, order_locale);
  } catch (...) {
    // A throwing constructor gives the library back before the exception goes on; a constructor
    // that finds no voice does not throw, and the engine then fails at its first speaking call.
    library.lent = false;
    throw;
  }
}

}  // namespace talvorin

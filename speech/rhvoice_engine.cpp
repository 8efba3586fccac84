/*
 * Offers RHVoice as a speech engine, loading its library at run time and resolving the needed
 * functions by name into RhvoiceApi. The constructor creates one RHVoice engine and lists its
 * voices, keeping each RHVoice voice name at the same position as its VoiceInfo. Synthesize turns
 * the settings into synthesis parameters and speaks one message whose callbacks share a Speaking
 * record. OnSampleRate stores the rate there, and OnSpeech forwards each block of samples to the
 * sink with that rate. A sink failure is kept in the record and rethrown after the message is
 * deleted.
 */
#include "speech/rhvoice_engine.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <vector>

#include "speech/shared_library.h"
#include "speech/speech_rate.h"
#include "speech/streaming_engine.h"

namespace talvorin {
namespace {

// The part of RHVoice's C API (RHVoice.h, RHVoice_common.h of the library's
// version 1.x) this engine calls, declared here so that the build needs
// neither the header nor the library.
extern "C" {
struct RhvEngineStruct;
struct RhvMessageStruct;
using RhvEngine = RhvEngineStruct*;
using RhvMessage = RhvMessageStruct*;

struct RhvCallbacks {
  int (*set_sample_rate)(int sample_rate, void* user_data);
  int (*play_speech)(const short* samples, unsigned int count, void* user_data);
  int (*process_mark)(const char* name, void* user_data);
  int (*word_starts)(unsigned int position, unsigned int length, void* user_data);
  int (*word_ends)(unsigned int position, unsigned int length, void* user_data);
  int (*sentence_starts)(unsigned int position, unsigned int length, void* user_data);
  int (*sentence_ends)(unsigned int position, unsigned int length, void* user_data);
  int (*play_audio)(const char* src, void* user_data);
  void (*done)(void* user_data);
};

struct RhvInitParams {
  const char* data_path;
  const char* config_path;
  const char** resource_paths;
  RhvCallbacks callbacks;
  unsigned int options;
};

enum RhvMessageType { kRhvMessageText = 0 };
enum RhvGender { kRhvGenderUnknown = 0, kRhvGenderMale = 1, kRhvGenderFemale = 2 };

struct RhvVoiceInfo {
  const char* language;
  const char* name;
  int gender;  // RhvGender
  const char* country;
};

// Passed to the library by pointer, so its fields keep the C declaration's order and types.
struct RhvSynthParams {
  const char* voice_profile;
  double absolute_rate, absolute_pitch, absolute_volume;
  double relative_rate, relative_pitch, relative_volume;
  int punctuation_mode;  // 0: the synthesizer's default
  const char* punctuation_list;
  int capitals_mode;  // 0: the default
  int flags;
};
}  // extern "C"

struct RhvoiceApi {
  RhvEngine (*new_tts_engine)(const RhvInitParams*);
  void (*delete_tts_engine)(RhvEngine);
  unsigned int (*get_number_of_voices)(RhvEngine);
  const RhvVoiceInfo* (*get_voices)(RhvEngine);
  RhvMessage (*new_message)(RhvEngine, const char*, unsigned int, int, const RhvSynthParams*, void*);
  void (*delete_message)(RhvMessage);
  int (*speak)(RhvMessage);

  bool Resolve(SharedLibrary& library) {
    return library.Resolve("RHVoice_new_tts_engine", new_tts_engine) &&
           library.Resolve("RHVoice_delete_tts_engine", delete_tts_engine) &&
           library.Resolve("RHVoice_get_number_of_voices", get_number_of_voices) &&
           library.Resolve("RHVoice_get_voices", get_voices) &&
           library.Resolve("RHVoice_new_message", new_message) &&
           library.Resolve("RHVoice_delete_message", delete_message) &&
           library.Resolve("RHVoice_speak", speak);
  }
};

// What one message's callbacks write to.
struct Speaking {
  // Points to Synthesize's sink, which outlives the message.
  const std::function<void(int, std::span<const std::int16_t>)>* sink;
  // Stays 0 until RHVoice reports its rate through OnSampleRate.
  int rate = 0;
  std::exception_ptr failure;
};

int OnSampleRate(int sample_rate, void* user_data) {
  static_cast<Speaking*>(user_data)->rate = sample_rate;
  return 1;
}

// Exceptions must not cross back into the C library, so any the sink throws is stored for
// Synthesize to rethrow.
int OnSpeech(const short* samples, unsigned int count, void* user_data) {
  auto* speaking = static_cast<Speaking*>(user_data);
  try {
    (*speaking->sink)(speaking->rate, std::span<const std::int16_t>(samples, count));
    return 1;
  } catch (...) {
    speaking->failure = std::current_exception();
    return 0;  // stops the synthesis
  }
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The voice's language tag, such as "en" or "en-us": RHVoice gives the
// language's code and, for some voices, the country's.
std::string LanguageTag(const RhvVoiceInfo& info) {
  // Language "EN" with country "US" gives "en-us". A country that is missing or not two letters
  // long is dropped, which leaves "en".
  std::string tag = Lower(info.language != nullptr ? info.language : "");
  const std::string country = Lower(info.country != nullptr ? info.country : "");
  if (country.size() == 2) tag += "-" + country;
  return tag;
}

// The name of the language `code` for the voice list.
std::string LanguageName(const std::string& code) {
  static const std::pair<const char*, const char*> known[] = {
      {"en", "English"}, {"ru", "Russian"},    {"uk", "Ukrainian"}, {"eo", "Esperanto"},
      {"ka", "Georgian"}, {"ky", "Kyrgyz"},    {"tt", "Tatar"},     {"pt", "Portuguese"},
      {"pl", "Polish"},  {"cs", "Czech"},      {"sk", "Slovak"},    {"mk", "Macedonian"},
      {"uz", "Uzbek"},   {"vi", "Vietnamese"},
  };
  // A linear search on the bare language code; a code not in the table, such as "de", is shown as
  // it is.
  for (const auto& [k, name] : known) {
    if (code == k) return name;
  }
  return code;
}

class RhvoiceEngine final : public StreamingEngine {
 public:
  RhvoiceEngine(const std::string& library, const std::string& data_path) : library_(library) {
    if (!library_.loaded() || !api_.Resolve(library_)) return;
    // Value-initialized, so every callback except the two set below is null.
    RhvInitParams params{};
    params.data_path = data_path.c_str();
    params.config_path = kRhvoiceConfig;
    params.callbacks.set_sample_rate = OnSampleRate;
    params.callbacks.play_speech = OnSpeech;
    engine_ = api_.new_tts_engine(&params);
    // Without an engine the voice list stays empty, and the destructor deletes nothing.
    if (engine_ == nullptr) return;
    const unsigned int count = api_.get_number_of_voices(engine_);
    const RhvVoiceInfo* voices = api_.get_voices(engine_);
    for (unsigned int i = 0; voices != nullptr && i < count; ++i) {
      // A nameless voice is skipped, since the name serves as both the synthesis profile and the
      // voice id.
      if (voices[i].name == nullptr) continue;
      const std::string name = voices[i].name;
      // A male voice "Bdl" of language "en" is listed as "rhvoice-bdl", "English, male (RHVoice
      // bdl)". An unknown gender reads "voice".
      const std::string gender = voices[i].gender == kRhvGenderMale     ? "male"
                                 : voices[i].gender == kRhvGenderFemale ? "female"
                                                                        : "voice";
      const std::string language = LanguageName(Lower(voices[i].language != nullptr ? voices[i].language : ""));
      // Keeps the name's original case, because it is the profile RHVoice is asked for; only the
      // listed id and description are lowered.
      profiles_.push_back(name);
      voices_.push_back({"rhvoice-" + Lower(name),
                         language + ", " + gender + " (RHVoice " + Lower(name) + ")", "rhvoice",
                         LanguageTag(voices[i])});
    }
  }

  // Runs before the members are destroyed, so library_ is still loaded when the engine is deleted.
  ~RhvoiceEngine() override {
    if (engine_ != nullptr) api_.delete_tts_engine(engine_);
  }

  const std::vector<VoiceInfo>& Voices() const override { return voices_; }

 protected:
  void Synthesize(std::string_view text, const SpeechSettings& settings,
                  const SampleSink& sink) override {
    const std::size_t voice = VoicePosition(settings, "RHVoice");
    // With try_lock, a second concurrent call fails at once instead of waiting.
    std::unique_lock lock(speaking_, std::try_to_lock);
    if (!lock.owns_lock()) throw SpeakingError("The RHVoice speech engine is already speaking", false);
    RhvSynthParams params{};
    params.voice_profile = profiles_[voice].c_str();
    // Only relative values are set: the rate comes from SpeedFactor, and pitch and volume are 1.
    params.relative_rate = SpeedFactor(settings.rate);
    params.relative_pitch = 1;
    params.relative_volume = 1;
    Speaking speaking{&sink, 0, nullptr};
    // An owned copy, passed with its explicit length, that stays alive until the message has been
    // spoken and deleted.
    const std::string copy(text);
    RhvMessage message = api_.new_message(engine_, copy.data(), static_cast<unsigned int>(copy.size()),
                                          kRhvMessageText, &params, &speaking);
    if (message == nullptr) throw SpeakingError("RHVoice cannot take the text", false);
    const int spoken = api_.speak(message);
    // The message is deleted before either throw below, so no failure path leaves it behind.
    api_.delete_message(message);
    // A stored sink failure is rethrown ahead of speak()'s own result, so the caller sees the
    // sink's error.
    if (speaking.failure) std::rethrow_exception(speaking.failure);
    if (spoken == 0) throw SpeakingError("RHVoice failed to speak the text", false);
  }

 private:
  SharedLibrary library_;
  RhvoiceApi api_{};
  RhvEngine engine_ = nullptr;
  std::vector<std::string> profiles_;  // RHVoice's own voice names
  std::vector<VoiceInfo> voices_;
  std::mutex speaking_;
};

}  // namespace

std::unique_ptr<SpeechEngine> OpenRhvoiceEngine(const std::string& library,
                                                const std::string& data_path) {
  return std::make_unique<RhvoiceEngine>(library, data_path);
}

}  // namespace talvorin

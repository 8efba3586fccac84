/*
 * Offers SVOX Pico as a speech engine by loading its shared library at run time and calling it
 * through function pointers that PicoApi resolves by name. The constructor lists one voice for
 * each language whose two files are in the folder, and keeps that language's file pair at the same
 * position as the voice. Each Synthesize call takes the engine's lock and builds a fresh
 * PicoSession for the chosen voice. It then wraps the text in a speed command and streams Pico's
 * 16-bit samples to the sink.
 */
#include "speech/pico_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "speech/shared_library.h"
#include "speech/speech_rate.h"
#include "speech/streaming_engine.h"

namespace talvorin {
namespace {

// The part of Pico's C API (picoapi.h, picodefs.h) this engine calls,
// declared here so that the build needs neither the headers nor the library.
extern "C" {
struct PicoSystemStruct;
struct PicoResourceStruct;
struct PicoEngineStruct;
using PicoSystem = PicoSystemStruct*;
using PicoResource = PicoResourceStruct*;
using PicoEngine = PicoEngineStruct*;
using PicoStatus = int;
using PicoRetstring = char[200];
}

constexpr PicoStatus kPicoOk = 0;
constexpr PicoStatus kPicoStepIdle = 200;
constexpr PicoStatus kPicoStepBusy = 201;
constexpr std::int16_t kPicoPcm16 = 1;
constexpr int kPicoRate = 16000;
// The working memory Pico is given for one system with one engine.
constexpr std::size_t kPicoMemory = 2500000;
// Pico takes at most this many bytes of text per call.
constexpr std::size_t kPicoTextStep = 16384;

using PicoChar = unsigned char;

// Filled by Resolve, where the && chain stops at the first name the library lacks and returns
// false; the later pointers stay unset, so the table is used only after Resolve succeeded.
struct PicoApi {
  PicoStatus (*initialize)(void*, std::uint32_t, PicoSystem*);
  PicoStatus (*terminate)(PicoSystem*);
  PicoStatus (*load_resource)(PicoSystem, const PicoChar*, PicoResource*);
  PicoStatus (*unload_resource)(PicoSystem, PicoResource*);
  PicoStatus (*get_resource_name)(PicoSystem, PicoResource, char*);
  PicoStatus (*create_voice_definition)(PicoSystem, const PicoChar*);
  PicoStatus (*add_resource_to_voice_definition)(PicoSystem, const PicoChar*, const PicoChar*);
  PicoStatus (*release_voice_definition)(PicoSystem, const PicoChar*);
  PicoStatus (*new_engine)(PicoSystem, const PicoChar*, PicoEngine*);
  PicoStatus (*dispose_engine)(PicoSystem, PicoEngine*);
  PicoStatus (*put_text_utf8)(PicoEngine, const PicoChar*, std::int16_t, std::int16_t*);
  PicoStatus (*get_data)(PicoEngine, void*, std::int16_t, std::int16_t*, std::int16_t*);
  PicoStatus (*get_system_status_message)(PicoSystem, PicoStatus, char*);

  bool Resolve(SharedLibrary& library) {
    return library.Resolve("pico_initialize", initialize) &&
           library.Resolve("pico_terminate", terminate) &&
           library.Resolve("pico_loadResource", load_resource) &&
           library.Resolve("pico_unloadResource", unload_resource) &&
           library.Resolve("pico_getResourceName", get_resource_name) &&
           library.Resolve("pico_createVoiceDefinition", create_voice_definition) &&
           library.Resolve("pico_addResourceToVoiceDefinition", add_resource_to_voice_definition) &&
           library.Resolve("pico_releaseVoiceDefinition", release_voice_definition) &&
           library.Resolve("pico_newEngine", new_engine) &&
           library.Resolve("pico_disposeEngine", dispose_engine) &&
           library.Resolve("pico_putTextUtf8", put_text_utf8) &&
           library.Resolve("pico_getData", get_data) &&
           library.Resolve("pico_getSystemStatusMessage", get_system_status_message);
  }
};

// The languages Debian's libttspico-data holds: the text analysis file
// "<tag>_ta.bin" and the signal generation file "<tag>_<speaker>_sg.bin".
struct PicoLanguage {
  const char* tag;
  const char* speaker;
  const char* description;
};
// Each entry names two files in the language folder: for de-DE with speaker gl0 they are
// "de-DE_ta.bin" and "de-DE_gl0_sg.bin".
constexpr PicoLanguage kLanguages[] = {
    {"en-US", "lh0", "English (US), female (Pico)"},
    {"en-GB", "kh0", "English (Great Britain), female (Pico)"},
    {"de-DE", "gl0", "German, female (Pico)"},
    {"es-ES", "zl0", "Spanish (Spain), female (Pico)"},
    {"fr-FR", "nk0", "French (France), female (Pico)"},
    {"it-IT", "cm0", "Italian, female (Pico)"},
};

// Lower-cases each byte, so "en-US" becomes "en-us", the form given to VoiceInfo as the voice's
// language.
std::string LowerTag(std::string tag) {
  std::transform(tag.begin(), tag.end(), tag.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tag;
}

// The text as Pico reads it: no NUL (which ends Pico's input) and no '<'
// (which opens one of its commands, such as a change of speed).
std::string PlainText(std::string_view text) {
  std::string plain(text);
  std::replace(plain.begin(), plain.end(), '\0', ' ');
  std::replace(plain.begin(), plain.end(), '<', ' ');
  return plain;
}

// One Pico system with one voice loaded, released in reverse order.
class PicoSession {
 public:
  // Each step throws through Check on a non-zero status. The voice definition refers to resources
  // by the name Pico reports for them, not by file path, so both names are read back before they
  // are added to the voice kVoice. The engine is made from that voice last.
  PicoSession(const PicoApi& api, const std::string& ta_file, const std::string& sg_file)
      : api_(api), memory_(kPicoMemory) {
    Check(api_.initialize(memory_.data(), static_cast<std::uint32_t>(memory_.size()), &system_),
          "start");
    Check(api_.load_resource(system_, Chars(ta_file), &ta_), "load " + ta_file);
    Check(api_.load_resource(system_, Chars(sg_file), &sg_), "load " + sg_file);
    char ta_name[200] = {};
    char sg_name[200] = {};
    Check(api_.get_resource_name(system_, ta_, ta_name), "read " + ta_file);
    Check(api_.get_resource_name(system_, sg_, sg_name), "read " + sg_file);
    Check(api_.create_voice_definition(system_, Chars(kVoice)), "define the voice");
    defined_ = true;
    Check(api_.add_resource_to_voice_definition(system_, Chars(kVoice), Chars(ta_name)),
          "define the voice");
    Check(api_.add_resource_to_voice_definition(system_, Chars(kVoice), Chars(sg_name)),
          "define the voice");
    Check(api_.new_engine(system_, Chars(kVoice), &engine_), "start the voice");
  }

  // Undoes the constructor's steps from the last to the first, each only when its handle or flag
  // was set.
  ~PicoSession() {
    if (engine_ != nullptr) api_.dispose_engine(system_, &engine_);
    if (defined_) api_.release_voice_definition(system_, Chars(kVoice));
    if (sg_ != nullptr) api_.unload_resource(system_, &sg_);
    if (ta_ != nullptr) api_.unload_resource(system_, &ta_);
    if (system_ != nullptr) api_.terminate(&system_);
  }
  PicoSession(const PicoSession&) = delete;
  PicoSession& operator=(const PicoSession&) = delete;

  // Speaks `text` (ending in a NUL, which makes Pico speak the rest).
  void Speak(std::string_view text, const std::function<void(std::span<const std::int16_t>)>& sink) {
    std::int16_t buffer[1024];
    std::size_t at = 0;
    while (at < text.size()) {
      // A step is at most 16384 bytes, which fits the int16 length argument. Pico reports in `put`
      // how many bytes it took, which may be fewer, and `at` advances by that.
      const std::size_t step = std::min(kPicoTextStep, text.size() - at);
      std::int16_t put = 0;
      Check(api_.put_text_utf8(engine_, Chars(text.substr(at)), static_cast<std::int16_t>(step), &put),
            "take the text");
      at += static_cast<std::size_t>(put);
      PicoStatus status = kPicoStepBusy;
      // Output for the text taken so far is drained while Pico reports busy. Only PCM16 chunks
      // reach the sink, with the byte count halved to a sample count: 2048 bytes give 1024
      // samples.
      while (status == kPicoStepBusy) {
        std::int16_t bytes = 0;
        std::int16_t type = 0;
        status = api_.get_data(engine_, buffer, sizeof buffer, &bytes, &type);
        if (bytes > 0 && type == kPicoPcm16) {
          sink(std::span<const std::int16_t>(buffer, static_cast<std::size_t>(bytes) / 2));
        }
      }
      // Any final status other than idle goes to Check, which throws unless it is kPicoOk.
      if (status != kPicoStepIdle) Check(status, "speak the text");
      // If Pico takes no bytes while text remains, the same call would repeat forever, so it is
      // reported as a failure.
      if (put == 0 && at < text.size()) Check(-1, "take the text");
    }
  }

 private:
  static constexpr char kVoice[] = "talvorin";

  // Reinterprets the pointer for Pico's unsigned char text. File names and kVoice end in NUL, and
  // the text for put_text_utf8 comes with its length.
  static const PicoChar* Chars(std::string_view s) { return reinterpret_cast<const PicoChar*>(s.data()); }

  // Turns a failing status into a SpeakingError that names the step. Pico's own message is asked
  // for only once a system exists, and the status number is used when that message is empty.
  void Check(PicoStatus status, const std::string& what) {
    if (status == kPicoOk) return;
    char message[200] = {};
    if (system_ != nullptr) api_.get_system_status_message(system_, status, message);
    throw SpeakingError("Pico cannot " + what + ": " +
                            (message[0] != '\0' ? std::string(message) : std::to_string(status)),
                        false);
  }

  const PicoApi& api_;
  std::vector<unsigned char> memory_;
  PicoSystem system_ = nullptr;
  PicoResource ta_ = nullptr;
  PicoResource sg_ = nullptr;
  bool defined_ = false;
  PicoEngine engine_ = nullptr;
};

class PicoSpeechEngine final : public StreamingEngine {
 public:
  // Returns with no voices when the library or any of its functions is missing. The error_code
  // overload makes a failed file check count as a missing file instead of throwing. files_ and
  // voices_ grow together, so a voice's position finds its file pair.
  PicoSpeechEngine(const std::string& library, const std::string& folder) : library_(library) {
    if (!library_.loaded() || !api_.Resolve(library_)) return;
    for (const PicoLanguage& language : kLanguages) {
      const std::string ta = folder + "/" + language.tag + "_ta.bin";
      const std::string sg = folder + "/" + language.tag + "_" + language.speaker + "_sg.bin";
      std::error_code ignored;
      if (!std::filesystem::is_regular_file(ta, ignored) ||
          !std::filesystem::is_regular_file(sg, ignored)) {
        continue;
      }
      files_.push_back({ta, sg});
      voices_.push_back({std::string("pico-") + language.tag, language.description, "pico",
                         LowerTag(language.tag)});
    }
  }

  const std::vector<VoiceInfo>& Voices() const override { return voices_; }

 protected:
  void Synthesize(std::string_view text, const SpeechSettings& settings,
                  const SampleSink& sink) override {
    const std::size_t voice = VoicePosition(settings, "Pico");
    // With try_lock, a second concurrent call fails at once with a SpeakingError instead of
    // waiting.
    std::unique_lock lock(speaking_, std::try_to_lock);
    if (!lock.owns_lock()) throw SpeakingError("The Pico speech engine is already speaking", false);
    // A new session per call loads the voice's two files and is destroyed when the call returns or
    // throws.
    PicoSession session(api_, files_[voice].first, files_[voice].second);
    // The rate becomes a percentage for Pico's speed command, kept within 20..500: a factor of 1.5
    // gives 150, and 0.1 gives 10, which is raised to 20.
    const int speed = std::clamp(static_cast<int>(std::lround(100 * SpeedFactor(settings.rate))), 20, 500);
    // PlainText blanks any '<' in the slide text, so only this wrapper gives Pico a command. The
    // trailing NUL makes Pico speak what it still holds.
    std::string input = "<speed level=\"" + std::to_string(speed) + "\">" + PlainText(text) + "</speed>";
    input.push_back('\0');
    // Every chunk is passed on tagged with kPicoRate, 16000 samples per second.
    session.Speak(input, [&sink](std::span<const std::int16_t> samples) { sink(kPicoRate, samples); });
  }

 private:
  // Declared before api_ and the voice lists, so it is destroyed after them.
  SharedLibrary library_;
  PicoApi api_{};
  std::vector<std::pair<std::string, std::string>> files_;  // text analysis, signal generation
  std::vector<VoiceInfo> voices_;
  std::mutex speaking_;
};

}  // namespace

std::unique_ptr<SpeechEngine> OpenPicoEngine(const std::string& library,
                                             const std::string& language_folder) {
  return std::make_unique<PicoSpeechEngine>(library, language_folder);
}

}  // namespace talvorin

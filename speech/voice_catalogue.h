// The voice list: filling it from the speech engine, restoring the saved
// choice, and the "Refresh List" and "Add Voices" buttons.
#pragma once

#include <functional>
#include <string>

#include "core/prompts.h"
#include "core/run_events.h"
#include "core/settings_store.h"
#include "core/voice_list.h"

namespace talvorin {

class SpeechEngine;

// Opens the speech engine afresh (or hands out the one that must stay open);
// throws when there is no speech engine.
using EngineOpener = std::function<SpeechEngine&()>;

inline constexpr char kNoVoicesMessage[] =
    "No voices found within the espeak-ng and Flite speech engines.";

// Lists the automatic entry and the engine's voices in `list` and restores
// the choice saved under "Combo" (a voice position, or "auto"). Returns
// true when every step worked; otherwise false, after the no-voices message
// to `notices` unless `quiet`. Without an engine the list is left empty.
bool FillVoiceList(Notices& notices, SettingsStore& settings, VoiceList& list,
                   const EngineOpener& open_engine, bool quiet);

// "Refresh List": refills the list and confirms with "Done." on success;
// messages and failures go to `notices`.
void RefreshVoiceList(Notices& notices, SettingsStore& settings, VoiceList& list,
                      const EngineOpener& open_engine);

// The web search that lists voices for download.
inline constexpr char kVoiceSearchAddress[] =
    "https://www.bing.com/search?q=espeak-ng%20and%20flite%20voices%20for%20linux";

// "Add Voices": explains where voices come from in a question to `question`
// and, on Yes, opens the search page through `open_address`. Failures go to
// `notices`.
void AddVoices(Notices& notices, YesNoQuestion& question,
               const std::function<void(const std::string&)>& open_address);

// The voice list's change and click notification: stores the voice the
// selected entry stands for.
void StoreVoiceChoice(SettingsStore& settings, int selected_entry);

}  // namespace talvorin

// The voice list (filling, restoring the saved choice, the two voice
// buttons), the volume and rate sliders and the rate test, driven through
// the user-interface port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings_store.h"
#include "speech/engine_set.h"
#include "speech/speech_controls.h"
#include "speech/voice_catalogue.h"
#include "support/fake_ui.h"
#include "util/error.h"

namespace talvorin {
namespace {

using testing::FakeUi;
using testing::ScriptedPrompts;

// An engine with a given number of voices that records what it is asked to
// speak aloud; speaking fails as it does without an audio device.
class RecordingEngine : public SpeechEngine {
 public:
  // Voice i is named "v<i>" and described "Voice <i>".
  explicit RecordingEngine(int voices) {
    for (int i = 0; i < voices; ++i) voices_.push_back({"v" + std::to_string(i), "Voice " + std::to_string(i)});
  }
  const std::vector<VoiceInfo>& Voices() const override { return voices_; }
  // Writing files is not used in these tests and always throws.
  void SpeakToWav(std::string_view, const std::string&, const SpeechSettings&) override {
    throw SpeakingError("not used here", false);
  }
  // Records the text and settings first, then always fails as a machine without an audio device
  // does, so every test sees speaking fail.
  void SpeakAloud(std::string_view text, const SpeechSettings& settings) override {
    spoken.emplace_back(text);
    spoken_with.push_back(settings);
    throw SpeakingError("Cannot open the audio output: no such device", false);
  }

  std::vector<std::string> spoken;
  std::vector<SpeechSettings> spoken_with;

 private:
  std::vector<VoiceInfo> voices_;
};

// A drop-down whose click notification stores the selection, as the window's does.
class ListedVoices : public VoiceList {
 public:
  // Clear also resets the selection to -1.
  explicit ListedVoices(SettingsStore& settings) : settings_(settings) {}
  void Clear() override {
    entries.clear();
    selected = -1;
  }
  void Append(const std::string& description) override { entries.push_back(description); }
  int Count() const override { return static_cast<int>(entries.size()); }
  // Indexes outside -1..Count()-1 throw, as the toolkit's list does. Each accepted selection
  // counts as a click and stores the choice, so selecting during a fill also writes the setting.
  void Select(int index) override {
    if (index < -1 || index >= Count()) throw Error("Invalid property value");
    selected = index;
    ++clicks;
    StoreVoiceChoice(settings_, selected);
  }
  int Selected() const override { return selected; }

  std::vector<std::string> entries;
  int selected = -1;
  int clicks = 0;

 private:
  SettingsStore& settings_;
};

class VoiceCatalogueTest : public ::testing::Test {
 protected:
  // Each call replaces the previous engine. The returned opener hands out a reference to engine_,
  // which is valid while the fixture lives.
  EngineOpener Opener(int voices) {
    engine_ = std::make_unique<RecordingEngine>(voices);
    return [this]() -> SpeechEngine& { return *engine_; };
  }
  // Stands in for an opener whose engine cannot start.
  static SpeechEngine& NoEngine() { throw Error("Cannot start the speech engine: no data"); }

  FakeUi ui_;
  MemorySettingsStore settings_;
  ListedVoices list_{settings_};
  std::unique_ptr<RecordingEngine> engine_;
};

// Worked cases: "3" of 5 voices selects entry 4; "abc" reads as 0 and selects entry 1, storing
// "0"; " 2.5" rounds to 2, selects entry 3 and stores "2"; "3.5x" rounds to 4 and stores "4". "5"
// of 5 voices or "-1" leaves nothing selected and the setting unchanged. "auto" selects entry 0.
// With no voices the list stays empty.
TEST_F(VoiceCatalogueTest, SavedChoiceIsRestoredByTheLeadingNumberRule) {
  const struct {
    const char* saved;  // nullptr: nothing stored
    int voices;
    int selected;
    const char* stored_after;
  } cases[] = {
      // The setting holds the voice's position; the list's first entry is
      // the automatic one, so voice k is entry k + 1.
      {nullptr, 5, 1, "0"},  {"3", 5, 4, "3"},     {"5", 5, -1, "5"},   {"abc", 5, 1, "0"},
      {" 2.5", 5, 3, "2"},   {"3.5x", 5, 5, "4"},  {"-1", 5, -1, "-1"}, {"4", 0, -1, "4"},
      {nullptr, 0, -1, nullptr}, {"auto", 5, 0, "auto"}, {"auto", 0, -1, "auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.saved ? c.saved : "(none)") + " of " + std::to_string(c.voices));
    MemorySettingsStore settings;
    if (c.saved != nullptr) settings.WriteSetting("Combo", c.saved);
    ListedVoices list(settings);
    // The list starts with a left-over entry selected, so the fill must clear it before adding
    // voices.
    list.Append("left over");
    list.selected = 0;
    FakeUi ui;
    EXPECT_TRUE(FillVoiceList(ui, settings, list, Opener(c.voices), false));
    // One entry per voice plus the automatic entry, or no entries at all when the engine has no
    // voices.
    EXPECT_EQ(list.Count(), c.voices == 0 ? 0 : c.voices + 1);
    EXPECT_EQ(list.selected, c.selected);
    if (c.stored_after != nullptr) {
      EXPECT_EQ(settings.ReadSetting("Combo", "-"), c.stored_after);
    } else {
      EXPECT_FALSE(settings.Has("Combo"));
    }
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST_F(VoiceCatalogueTest, EntriesAreTheEngineDescriptionsInItsOrder) {
  ASSERT_TRUE(FillVoiceList(ui_, settings_, list_, Opener(3), false));
  EXPECT_EQ(list_.entries, (std::vector<std::string>{"Automatic (the presentation's language)",
                                                      "Voice 0", "Voice 1", "Voice 2"}));
}

TEST_F(VoiceCatalogueTest, FailuresShowTheNoVoicesMessageUnlessQuiet) {
  // A saved index the list refuses.
  settings_.WriteSetting("Combo", "-2");
  // The fill fails, but the six entries it added stay in the list.
  EXPECT_FALSE(FillVoiceList(ui_, settings_, list_, Opener(5), false));
  EXPECT_EQ(list_.Count(), 6);
  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{kNoVoicesMessage});
  EXPECT_EQ(ui_.messages[0].buttons, Buttons::kOk);
  EXPECT_EQ(ui_.messages[0].icon, Icon::kNone);
  EXPECT_EQ(ui_.messages[0].title, "Talvorin");

  // No engine at all: the list of the engine that is gone is emptied.
  ui_.messages.clear();
  // The list is emptied when the engine cannot be opened.
  EXPECT_FALSE(FillVoiceList(ui_, settings_, list_, NoEngine, false));
  EXPECT_EQ(list_.Count(), 0);
  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{kNoVoicesMessage});

  ui_.messages.clear();
  // Quiet mode suppresses the message but still reports the failure.
  EXPECT_FALSE(FillVoiceList(ui_, settings_, list_, NoEngine, true));
  EXPECT_TRUE(ui_.messages.empty());
}

// The confirmation appears only after a successful fill; a failure shows the no-voices message
// instead and leaves the list empty.
TEST_F(VoiceCatalogueTest, RefreshConfirmsOnlyWhenTheListWasFilled) {
  RefreshVoiceList(ui_, settings_, list_, Opener(2));
  EXPECT_EQ(ui_.MessageTexts(),
            std::vector<std::string>{
                "Done.\r\rList has been refreshed with the latest voices found within the "
                "espeak-ng and Flite speech engines."});
  EXPECT_EQ(list_.Count(), 3);

  ui_.messages.clear();
  RefreshVoiceList(ui_, settings_, list_, NoEngine);
  EXPECT_EQ(ui_.MessageTexts(), std::vector<std::string>{kNoVoicesMessage});
  EXPECT_EQ(list_.Count(), 0);
}

TEST_F(VoiceCatalogueTest, AddVoicesOpensTheSearchOnlyOnYes) {
  std::vector<std::string> opened;
  const auto open = [&](const std::string& address) { opened.push_back(address); };
  ScriptedPrompts question;
  // The answers are used in order: the first call gets "no" and opens nothing, the second gets
  // "yes" and opens the search.
  question.answers = {false, true};
  AddVoices(ui_, question, open);
  EXPECT_TRUE(opened.empty());
  AddVoices(ui_, question, open);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("?q=espeak-ng%20and%20flite%20voices%20for%20linux"), std::string::npos);

  const std::string how_to =
      "This software speaks with the espeak-ng and Flite speech engines, whose voices "
      "come in Debian packages: espeak-ng-data holds voices for about a hundred "
      "languages, libflite1 the English voices of Flite. To add voices:\r\n\r\n"
      "1. Open a terminal.\r\n"
      "2. Type: sudo apt install espeak-ng-data libflite1\r\n"
      "3. Click the 'Refresh List' button in this software.\r\n\r\n"
      "Would you like to see the voices available for download on the web?";
  // The same explanation is asked both times, whatever the answer.
  EXPECT_EQ(question.questions, (std::vector<std::string>{how_to, how_to}));
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(VoiceCatalogueTest, AddVoicesReportsAFailedStepAtItsNumber) {
  const struct {
    int failing_step;
    bool answer;
    int opened;
  } cases[] = {
      {100, true, 0},  // the question cannot be asked: nothing is opened
      {104, true, 0},  // the page cannot be opened
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_step);
    FakeUi ui;
    // Throwing when the reported step matches makes that step fail.
    ui.on_step = [&](std::string_view, int step) {
      if (step == c.failing_step) throw Error("refused");
    };
    ScriptedPrompts question;
    question.answers = {c.answer};
    int opened = 0;
    AddVoices(ui, question, [&](const std::string&) { ++opened; });
    // Both failing steps leave nothing opened, and each is reported once with the handler's
    // location and the step number.
    EXPECT_EQ(opened, c.opened);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].title, "Application Error");
    EXPECT_NE(ui.messages[0].text.find("Tessaly2021/08/31.Form1.PushButton6_Click"),
              std::string::npos)
        << ui.messages[0].text;
    EXPECT_NE(ui.messages[0].text.find(std::to_string(c.failing_step)), std::string::npos)
        << ui.messages[0].text;
  }
}

// A slider that, like the toolkit's, raises its change notification again
// whenever a set changes its value.
class ToolkitSlider : public SliderControl {
 public:
  // SetValue rejects values outside min..max. Setting the current value does nothing. Any other
  // value notifies on_change synchronously, so a handler that sets the value from inside on_change
  // re-enters itself.
  ToolkitSlider(int min, int max, int value) : min_(min), max_(max), value_(value) {}
  int Value() const override { return value_; }
  void SetValue(int value) override {
    if (value < min_ || value > max_) throw Error("Invalid property value");
    // Without this early return, a put-back to the current value would notify again.
    if (value == value_) return;
    value_ = value;
    ++notifications;
    if (on_change) on_change();
  }
  void SetCaption(const std::string& text) override { caption = text; }
  // The user moves the slider.
  void Move(int value) { SetValue(value); }

  std::string caption = "unchanged";
  int notifications = 0;
  std::function<void()> on_change;

 private:
  int min_, max_, value_;
};

class SliderTest : public ::testing::Test {
 protected:
  // Wires `control` to its handler as the window does.
  void Wire(ToolkitSlider& control, SpeechSlider& handler) {
    // The lambda reads busy_ through the fixture each time it runs, so changing busy_ later
    // changes the next call.
    control.on_change = [&] { handler.Changed(ui_, settings_, busy_); };
  }

  FakeUi ui_;
  MemorySettingsStore settings_;
  bool busy_ = false;
};

// Captions read "<label> = <value>", and an accepted move stores the value as text.
TEST_F(SliderTest, AcceptedMovesCaptionAndStoreTheValue) {
  EXPECT_EQ(SliderCaption(kVolumeSlider, 100), "Volume Level = 100");
  EXPECT_EQ(SliderCaption(kRateSlider, -3), "Speech Rate = -3");

  ToolkitSlider rate(-10, 10, 0);
  SpeechSlider handler(kRateSlider, rate);
  Wire(rate, handler);
  rate.Move(-3);
  EXPECT_EQ(rate.caption, "Speech Rate = -3");
  EXPECT_EQ(settings_.ReadSetting("Speech Rate", "-"), "-3");
  EXPECT_TRUE(ui_.messages.empty());
}

// A move while busy is refused. The slider is put back to the stored value, read by the
// leading-number rule ("-2.5" gives -2), or to the default when nothing is stored (volume 100,
// rate 0). The put-back's own notification must not count as a new move.
TEST_F(SliderTest, MovesWhileBusyAreRefusedAndPutBackOnce) {
  const struct {
    const SliderTraits& traits;
    int min, max, start, moved_to;
    const char* stored;  // nullptr: nothing stored
    int put_back_to;
  } cases[] = {
      {kVolumeSlider, 0, 100, 50, 60, "50", 50},
      {kVolumeSlider, 0, 100, 50, 60, nullptr, 100},
      {kRateSlider, -10, 10, 4, 7, nullptr, 0},
      {kRateSlider, -10, 10, 4, 7, "-2.5", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.traits.key) + " stored " + (c.stored ? c.stored : "(none)"));
    MemorySettingsStore settings;
    if (c.stored != nullptr) settings.WriteSetting(c.traits.key, c.stored);
    FakeUi ui;
    ToolkitSlider slider(c.min, c.max, c.start);
    SpeechSlider handler(c.traits, slider);
    // Busy stays true for every notification, including the one the put-back raises.
    slider.on_change = [&] { handler.Changed(ui, settings, true); };
    slider.Move(c.moved_to);
    EXPECT_EQ(slider.Value(), c.put_back_to);
    // Exactly two notifications, one for the move and one for the put-back, prove that the handler
    // ignores its own put-back.
    EXPECT_EQ(slider.notifications, 2);  // the move and the put-back, no more
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{kBusyRefusal});
    EXPECT_EQ(ui.messages[0].buttons, Buttons::kOk);
    EXPECT_EQ(ui.messages[0].icon, Icon::kNone);
    EXPECT_EQ(slider.caption, "unchanged");
    if (c.stored != nullptr) {
      EXPECT_EQ(settings.ReadSetting(c.traits.key, "-"), c.stored);
    } else {
      EXPECT_FALSE(settings.Has(c.traits.key));
    }
  }
}

// A stored 150 is outside the volume range 0..100, so the put-back's SetValue throws. The handler
// reports this as an application error after the busy refusal, and the slider keeps 60.
TEST_F(SliderTest, AStoredValueOutsideTheRangeIsReportedAndTheHandlerStaysUsable) {
  settings_.WriteSetting("Volume Level", "150");
  busy_ = true;
  ToolkitSlider volume(0, 100, 50);
  SpeechSlider handler(kVolumeSlider, volume);
  Wire(volume, handler);
  volume.Move(60);
  EXPECT_EQ(volume.Value(), 60);
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[0].text, kBusyRefusal);
  EXPECT_EQ(ui_.messages[1].title, "Application Error");
  EXPECT_NE(ui_.messages[1].text.find("in Tessaly2021/08/31.Form1.Slider1_Change at line 104"),
            std::string::npos)
      << ui_.messages[1].text;

  // Once busy is cleared, the next move is handled normally, which shows the earlier error left
  // the handler usable.
  busy_ = false;
  volume.Move(70);
  EXPECT_EQ(volume.caption, "Volume Level = 70");
  EXPECT_EQ(settings_.ReadSetting("Volume Level", "-"), "70");
}

class TestSpeedTest : public ::testing::Test {
 protected:
  FakeUi ui_;
  RecordingEngine engine_{3};
};

// The fixed sentence is spoken with the given settings unchanged.
TEST_F(TestSpeedTest, SpeaksTheSentenceWithTheSettingsItIsGiven) {
  TestSpeed(ui_, &engine_, SpeechSettings{40, 6, 1});
  ASSERT_EQ(engine_.spoken, std::vector<std::string>{"This is a test"});
  EXPECT_EQ(engine_.spoken_with[0].volume, 40);
  EXPECT_EQ(engine_.spoken_with[0].rate, 6);
  EXPECT_EQ(engine_.spoken_with[0].voice_index, 1);
  // No audio device: the failed speaking leaves no trace, and the pointer
  // is the caller's.
  EXPECT_TRUE(ui_.messages.empty());
  // No message and no pointer change are recorded, even though the engine failed to play.
  EXPECT_TRUE(ui_.pointers.empty());
}

// kAutomaticVoice is replaced by the index VoiceForLanguage picks for the locale's language, which
// must be a real voice, 0 or above.
TEST_F(TestSpeedTest, TheAutomaticChoiceSpeaksWithTheVoiceOfTheLocalesLanguage) {
  TestSpeed(ui_, &engine_, SpeechSettings{40, 6, kAutomaticVoice});
  ASSERT_EQ(engine_.spoken_with.size(), 1u);
  EXPECT_EQ(engine_.spoken_with[0].voice_index, VoiceForLanguage(engine_.Voices(), {}));
  EXPECT_GE(engine_.spoken_with[0].voice_index, 0);
}

// A null engine is reported as an application error.
TEST_F(TestSpeedTest, WithoutAnEngineThatIsReported) {
  TestSpeed(ui_, nullptr, SpeechSettings{});
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].title, "Application Error");
}

}  // namespace
}  // namespace talvorin

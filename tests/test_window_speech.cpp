// The window's speech column under the offscreen platform: the voice list
// restored and refreshed, the sliders' captions and busy refusal, the rate
// test, and the start-up checks and skin of the load sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>

#include "app/gui/main_window.h"
#include "app/gui/window_dialogs.h"
#include "core/settings_store.h"
#include "speech/save_to_wav.h"
#include "speech/voice_catalogue.h"
#include "support/test_paths.h"
#include "support/window_support.h"
#include "util/error.h"
#include "util/work_folder.h"

namespace talvorin::gui {
namespace {

using testing::ScriptedDialogs;
using testing::Control;
using testing::Shown;

using talvorin::testing::ScopedEnv;
using talvorin::testing::ScopedTemp;
using talvorin::testing::TempDir;
using talvorin::testing::WriteFile;



// An engine with a given number of voices; speaking aloud is recorded and
// then fails, as it does on a machine without an audio device.
class CountedVoicesEngine : public SpeechEngine {
 public:
  // Voices are named "Voice 0" upward, so with 5 voices the last one is "Voice 4", shown in combo
  // entry 5 after the automatic entry.
  CountedVoicesEngine(int voices, std::vector<std::string>* spoken) : spoken_(spoken) {
    for (int i = 0; i < voices; ++i) voices_.push_back({"v", "Voice " + std::to_string(i)});
  }
  const std::vector<VoiceInfo>& Voices() const override { return voices_; }
  // Saving to WAV is not exercised by these tests; it throws at once.
  void SpeakToWav(std::string_view, const std::string&, const SpeechSettings&) override {
    throw SpeakingError("not used here", false);
  }
  // The text is recorded before the throw, so a test can check what was asked to be spoken even
  // though speaking fails with the no-audio cause.
  void SpeakAloud(std::string_view text, const SpeechSettings&) override {
    if (spoken_ != nullptr) spoken_->emplace_back(text);
    throw SpeakingError("Cannot open the audio output", SpeakingError::Cause::kNoAudioOutput);
  }

 private:
  std::vector<VoiceInfo> voices_;
  // Not owned; it points at the fixture's vector, which outlives every window a test makes. A null
  // pointer records nothing.
  std::vector<std::string>* spoken_;
};

class WindowSpeechTest : public ::testing::Test {
 protected:
  // HOME and TEMP point at fresh temporary folders, so desktop and work-folder lookups stay inside
  // them. Desktop is created so that the home has a desktop folder.
  WindowSpeechTest()
      : home_env_("HOME", home_.path().c_str()), temp_env_("TEMP", work_base_.path().c_str()) {
    std::filesystem::create_directories(home_ / "Desktop");
  }

  // A window over `settings_` whose engine has `voices` voices (-1: no engine).
  std::unique_ptr<MainWindow> Make(int voices, const std::string& program_folder = "") {
    // An empty program_folder means the temporary home serves as the program folder. It holds no
    // skin file, unlike the folder the skin test builds.
    auto form = std::make_unique<MainWindow>(settings_, dialogs_,
                                        program_folder.empty() ? home_.path() : program_folder);
    SetVoices(*form, voices);
    return form;
  }
  void SetVoices(MainWindow& form, int voices) {
    // voices is captured by value. A value of -1 makes every request throw, like a machine with no
    // engine. Otherwise each request builds a new engine that records into spoken_.
    form.SetSpeechEngineFactory([voices, this]() -> std::unique_ptr<SpeechEngine> {
      if (voices < 0) throw Error("Cannot start the speech engine: no data folder");
      return std::make_unique<CountedVoicesEngine>(voices, &spoken_);
    });
  }
  // Used only where Load must succeed; tests of a failing Load use Make.
  std::unique_ptr<MainWindow> Open(int voices, const std::string& program_folder = "") {
    auto form = Make(voices, program_folder);
    EXPECT_TRUE(form->Load());
    return form;
  }

  TempDir home_;
  TempDir work_base_;
  // home_ and work_base_ are declared before these members, so they already exist when the
  // initializer reads their paths.
  ScopedEnv home_env_;
  ScopedEnv temp_env_;
  MemorySettingsStore settings_;
  ScriptedDialogs dialogs_;
  std::vector<std::string> spoken_;
};

// Each case sets the stored "Combo" value, opens a fresh window over the same settings and checks
// the restored entry and voice.
TEST_F(WindowSpeechTest, SavedVoiceIndexIsRestoredAndEverySelectionStored) {
  // The automatic entry comes first: voice k is entry k + 1.
  const struct {
    const char* saved;
    int entry;
    int voice;
  } cases[] = {{"3", 4, 3}, {"5", -1, -1}, {"abc", 1, 0}, {"auto", 0, kAutomaticVoice}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    settings_.WriteSetting("Combo", c.saved);
    auto form = Open(5);
    ASSERT_EQ(Control<QComboBox>(*form, "Combo1")->count(), 6);
    EXPECT_EQ(Control<QComboBox>(*form, "Combo1")->itemText(0),
              "Automatic (the presentation's language)");
    EXPECT_EQ(Control<QComboBox>(*form, "Combo1")->itemText(5), "Voice 4");
    EXPECT_EQ(Control<QComboBox>(*form, "Combo1")->currentIndex(), c.entry);
    EXPECT_EQ(form->Speech().voice_index, c.voice);
    // Out-of-range or unreadable saved values are met without any message.
    EXPECT_TRUE(dialogs_.texts.empty());
  }
  auto form = Open(5);
  // setCurrentIndex does not emit activated, so the test emits it as a user's choice would. Entry
  // 2 is stored as voice "1", and entry 0 as "auto".
  Control<QComboBox>(*form, "Combo1")->setCurrentIndex(2);
  emit Control<QComboBox>(*form, "Combo1")->activated(2);
  EXPECT_EQ(settings_.ReadSetting("Combo", "-"), "1");
  Control<QComboBox>(*form, "Combo1")->setCurrentIndex(0);
  emit Control<QComboBox>(*form, "Combo1")->activated(0);
  EXPECT_EQ(settings_.ReadSetting("Combo", "-"), "auto");
}

TEST_F(WindowSpeechTest, NoSpeechEngineEndsStartUpButNotARefresh) {
  auto form = Make(-1);
  // With the factory throwing, Load returns false after the no-voices message.
  EXPECT_FALSE(form->Load());
  EXPECT_EQ(dialogs_.texts, std::vector<std::string>{kNoVoicesMessage});

  dialogs_.texts.clear();
  settings_.WriteSetting("Combo", "1");
  // The stored "1" with 3 voices selects entry 2, and the list has 4 entries.
  auto running = Open(3);
  ASSERT_EQ(Control<QComboBox>(*running, "Combo1")->count(), 4);
  // The refresh button asks the new factory, giving 4 voices plus the automatic entry. Entry 2,
  // the same voice, stays selected, and a message starting "Done." confirms the refresh.
  SetVoices(*running, 4);  // a voice was installed
  Control<QPushButton>(*running, "PushButton8")->click();
  EXPECT_EQ(Control<QComboBox>(*running, "Combo1")->count(), 5);
  EXPECT_EQ(Control<QComboBox>(*running, "Combo1")->currentIndex(), 2);
  ASSERT_EQ(dialogs_.texts.size(), 1u);
  // rfind(prefix, 0) == 0 checks that the text starts with the prefix.
  EXPECT_EQ(dialogs_.texts[0].rfind("Done.\r\rList has been refreshed", 0), 0u);

  dialogs_.texts.clear();
  // A refresh that cannot start an engine shows the message, empties the list and drops the
  // engine, without ending the window.
  SetVoices(*running, -1);
  Control<QPushButton>(*running, "PushButton8")->click();
  EXPECT_EQ(dialogs_.texts, std::vector<std::string>{kNoVoicesMessage});
  EXPECT_EQ(Control<QComboBox>(*running, "Combo1")->count(), 0);
  EXPECT_EQ(running->Engine(), nullptr);
}

TEST_F(WindowSpeechTest, AddVoicesAsksWithAYesNoBoxUnderTheApplicationTitle) {
  auto form = Open(1);
  // Answering No keeps the test from opening a web search.
  dialogs_.answers = {Answer::kNo};  // Yes would open the web search
  Control<QPushButton>(*form, "PushButton6")->click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  const Shown& box = dialogs_.shown[0];
  EXPECT_EQ(box.text.rfind("This software speaks with the espeak-ng and Flite speech engines", 0),
            0u);
  EXPECT_NE(box.text.find("Would you like to see the voices available for download on the web?"),
            std::string::npos);
  EXPECT_EQ(box.buttons, Buttons::kYesNo);
  EXPECT_EQ(box.icon, Icon::kNone);
  EXPECT_EQ(box.title, form->ApplicationTitle());
}

TEST_F(WindowSpeechTest, RefreshDuringARunKeepsTheEngineTheRunSpeaksWith) {
  auto form = Open(2);
  SpeechEngine* engine = form->Engine();
  // The window stays busy while `busy` lives, here until the end of the test.
  std::optional<BusyHold> busy = form->HoldBusy();
  Control<QPushButton>(*form, "PushButton8")->click();
  // The engine in use stays, while the list is still rebuilt: 2 voices plus the automatic entry
  // make 3.
  EXPECT_EQ(form->Engine(), engine);
  EXPECT_EQ(Control<QComboBox>(*form, "Combo1")->count(), 3);
}

TEST_F(WindowSpeechTest, SlidersCaptionStoreAndRefuseMovesWhileBusy) {
  auto form = Open(1);
  // With nothing stored, Load captions volume 100 and rate -3.
  EXPECT_EQ(Control<QLabel>(*form, "lblVolume")->text(), "Volume Level = 100");
  EXPECT_EQ(Control<QLabel>(*form, "lblSpeed")->text(), "Speech Rate = -3");

  // Moving the slider updates the caption and stores the new level at once.
  Control<QSlider>(*form, "Slider1")->setValue(50);
  EXPECT_EQ(Control<QLabel>(*form, "lblVolume")->text(), "Volume Level = 50");
  EXPECT_EQ(settings_.ReadSetting("Volume Level", "-"), "50");

  std::optional<BusyHold> busy = form->HoldBusy();
  // While busy, the move is put back to the last value, 50, and the caption and stored level are
  // unchanged; one refusal message is shown.
  Control<QSlider>(*form, "Slider1")->setValue(60);
  EXPECT_EQ(Control<QSlider>(*form, "Slider1")->value(), 50);
  EXPECT_EQ(Control<QLabel>(*form, "lblVolume")->text(), "Volume Level = 50");
  EXPECT_EQ(settings_.ReadSetting("Volume Level", "-"), "50");
  EXPECT_EQ(dialogs_.texts,
            std::vector<std::string>{"You can not adjust because file is being saved now."});
}

TEST_F(WindowSpeechTest, RateMovedWhileBusyWithNothingStoredGoesToZero) {
  // Without Load, nothing is stored, so the refused move goes back to 0, the caption stays empty
  // and no rate is written.
  auto form = Make(1);  // not loaded: nothing stored yet
  std::optional<BusyHold> busy = form->HoldBusy();
  Control<QSlider>(*form, "Slider2")->setValue(5);
  EXPECT_EQ(Control<QSlider>(*form, "Slider2")->value(), 0);
  EXPECT_EQ(Control<QLabel>(*form, "lblSpeed")->text(), "");
  EXPECT_FALSE(settings_.Has("Speech Rate"));
  EXPECT_EQ(dialogs_.texts,
            std::vector<std::string>{"You can not adjust because file is being saved now."});
}

TEST_F(WindowSpeechTest, TestSpeedSpeaksUnderTheHourglassAndRestoresTheState) {
  auto form = Open(2);
  std::vector<std::pair<bool, int>> seen;
  // Queued, the lambda runs at the first event pass after the click, while the sentence is being
  // spoken. It records that the window was busy under the hourglass.
  QMetaObject::invokeMethod(
      form.get(), [&] { seen.emplace_back(form->Busy(), form->MousePointer()); },
      Qt::QueuedConnection);
  Control<QPushButton>(*form, "PushButton14")->click();
  // Spoken on a thread of its own: the window answers meanwhile.
  while (form->Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // One more pass handles anything posted as the run finished, such as the message.
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{{true, kPointerHourglass}}));
  EXPECT_EQ(spoken_, std::vector<std::string>{"This is a test"});
  // No sound output: the user is told so, once.
  EXPECT_EQ(dialogs_.texts, std::vector<std::string>{kNoSoundOutputMessage});
  EXPECT_FALSE(form->Busy());
  EXPECT_EQ(form->MousePointer(), kPointerDefault);

  // Served during a run: nothing at all.
  std::optional<BusyHold> busy = form->HoldBusy();
  // Under a busy hold with the hourglass set, the click must speak nothing, show nothing and leave
  // both states as they were.
  form->SetMousePointer(kPointerHourglass);
  Control<QPushButton>(*form, "PushButton14")->click();
  EXPECT_EQ(spoken_.size(), 1u);
  EXPECT_EQ(dialogs_.texts.size(), 1u);
  EXPECT_TRUE(form->Busy());
  EXPECT_EQ(form->MousePointer(), kPointerHourglass);
}

TEST_F(WindowSpeechTest, TestSpeedWithTheRealEngineSaysWhenThereIsNoSoundOutput) {
  // The window's own engine is used here, since no factory is set; the test is skipped when none
  // can be opened.
  auto form = std::make_unique<MainWindow>(settings_, dialogs_, home_.path());
  if (!form->Load()) GTEST_SKIP() << "no speech engine could be opened";
  Control<QPushButton>(*form, "PushButton14")->click();
  while (form->Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  // A machine with a sound output plays the sentence and shows nothing;
  // one without (a test machine, as a rule) tells the user so.
  EXPECT_LE(dialogs_.texts.size(), 1u);
  for (const std::string& text : dialogs_.texts) EXPECT_EQ(text, kNoSoundOutputMessage);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A sound card listed under /proc/asound or a PulseAudio socket in the runtime folder counts as
  // possible output. Only when neither exists must the message appear.
  const bool sound_server =
      runtime != nullptr && std::filesystem::exists(std::string(runtime) + "/pulse/native");
  if (!std::filesystem::exists("/proc/asound/cards") && !sound_server) {
    EXPECT_EQ(dialogs_.texts, std::vector<std::string>{kNoSoundOutputMessage});
  }
  EXPECT_FALSE(form->Busy());
  EXPECT_EQ(form->MousePointer(), kPointerDefault);
}

TEST_F(WindowSpeechTest, TempFolderCheckSpeaksUpOnceAndStartUpGoesOn) {
  // The window is destroyed at once. Its start-up check must leave no TempTest.txt behind and show
  // nothing.
  Open(1);
  EXPECT_TRUE(dialogs_.texts.empty());
  EXPECT_FALSE(std::filesystem::exists(WorkFolder() + "/TempTest.txt"));

  // A non-empty folder under the check file's name makes the check fail. One message names the
  // work folder between "\r\n\r\n" breaks, and Load still returns true.
  std::filesystem::create_directories(WorkFolder() + "/TempTest.txt/blocked");
  auto form = Open(1);  // Load still succeeds
  ASSERT_EQ(dialogs_.texts.size(), 1u);
  EXPECT_EQ(dialogs_.texts[0].rfind("Software cannot access your TEMP folder.", 0), 0u);
  EXPECT_NE(dialogs_.texts[0].find("\r\n\r\n" + WorkFolder() + "\r\n\r\nfolder\r\n\r\n"),
            std::string::npos);
}

TEST_F(WindowSpeechTest, SkinColoursApplyOnlyWithTheSkinFile) {
  const QPalette saved = QApplication::palette();
  QPalette distinct = saved;
  // Distinct Button and Window colours show which palette role each widget ends up with.
  const QColor face(12, 200, 34);
  const QColor window(240, 1, 250);
  distinct.setColor(QPalette::Button, face);
  distinct.setColor(QPalette::Window, window);
  QApplication::setPalette(distinct);

  const auto colour = [](QWidget* w) { return w->palette().color(QPalette::Window); };
  {
    // Scoped so that the plain window is gone before the skinned one is made.
    auto plain = Open(1);
    for (QWidget* w : {static_cast<QWidget*>(plain.get()), static_cast<QWidget*>(Control<QRadioButton>(*plain, "Option1")),
                       static_cast<QWidget*>(Control<QGroupBox>(*plain, "Frame1")), static_cast<QWidget*>(Control<QLabel>(*plain, "lblVolume"))}) {
      SCOPED_TRACE(w->objectName().toStdString());
      EXPECT_EQ(colour(w), window);
      EXPECT_FALSE(w->autoFillBackground());
    }
  }

  TempDir program;
  std::filesystem::create_directories(program / "x");
  // With x/o.cjs in the program folder, the window, options, frames and labels take the Button
  // colour and fill their background. Buttons, list, slider, text box and combo keep the Window
  // colour.
  WriteFile(program / "x/o.cjs", "skin");
  auto skinned = Open(1, program.path());
  for (QWidget* w : {static_cast<QWidget*>(skinned.get()), static_cast<QWidget*>(Control<QRadioButton>(*skinned, "Option1")),
                     static_cast<QWidget*>(Control<QRadioButton>(*skinned, "Option2")), static_cast<QWidget*>(Control<QGroupBox>(*skinned, "Frame1")),
                     static_cast<QWidget*>(Control<QGroupBox>(*skinned, "Frame6")), static_cast<QWidget*>(Control<QLabel>(*skinned, "lblVolume")),
                     static_cast<QWidget*>(Control<QLabel>(*skinned, "Label5"))}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_EQ(colour(w), face);
    EXPECT_TRUE(w->autoFillBackground());
  }
  for (QWidget* w : {static_cast<QWidget*>(Control<QPushButton>(*skinned, "PushButton1")), static_cast<QWidget*>(Control<QPushButton>(*skinned, "PushButton14")),
                     static_cast<QWidget*>(Control<QTreeWidget>(*skinned, "ListView1")), static_cast<QWidget*>(Control<QSlider>(*skinned, "Slider1")),
                     static_cast<QWidget*>(Control<QLineEdit>(*skinned, "Text1")), static_cast<QWidget*>(Control<QComboBox>(*skinned, "Combo1"))}) {
    SCOPED_TRACE(w->objectName().toStdString());
    EXPECT_EQ(colour(w), window);
    EXPECT_FALSE(w->autoFillBackground());
  }
  EXPECT_TRUE(dialogs_.texts.empty());
  // Restores the application palette so that later tests in the same process see the original
  // colours.
  QApplication::setPalette(saved);
}

}  // namespace
}  // namespace talvorin::gui

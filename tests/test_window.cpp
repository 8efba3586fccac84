// The main window under the offscreen platform: layout, the load sequence
// against a private settings file, the save option, the progress text, the
// pointer rules and a real conversion started from the button.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>
#include <QTest>
#include <QImage>

#include "app/gui/cursor_file.h"
#include "app/gui/main_window.h"
#include "app/gui/qt_settings_store.h"
#include "app/gui/window_dialogs.h"
#include "audio/mp3_metadata.h"
#include "process/child_registry.h"
#include "conversion/conversion_run.h"
#include "speech/espeak_engine.h"
#include "speech/voice_catalogue.h"
#include "support/fake_ui.h"
#include "support/make_pptx.h"
#include "support/run_choices.h"
#include "support/test_paths.h"
#include "support/window_support.h"

namespace talvorin::gui {
namespace {

using testing::ScriptedDialogs;
using testing::Control;
using testing::Shown;
using testing::WaitForRun;

using talvorin::testing::FixturesDir;
using talvorin::testing::OnPath;
using talvorin::testing::ScopedEnv;
using talvorin::testing::ScopedTemp;
using talvorin::testing::TempDir;
using talvorin::testing::Contains;

// A private home (desktop folder), settings file and program folder.
class WindowTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so home_ exists before home_env_ points HOME at it and
  // config_env_ points XDG_CONFIG_HOME at its "config" folder. The options test later finds the
  // user's pronunciation list under that folder.
  WindowTest()
      : home_env_("HOME", home_.path().c_str()),
        config_env_("XDG_CONFIG_HOME", (home_ / "config").c_str()) {
    // The first-start test expects the folder box to show this Desktop folder, with a trailing
    // slash.
    std::filesystem::create_directories(home_ / "Desktop");
  }

  // The settings file is kept inside the private home, so each test starts with no stored values
  // and never sees what another test wrote.
  std::string SettingsFile() const { return home_ / "settings.ini"; }

  // A store over the same file, as the next program start would see it.
  std::unique_ptr<QtSettingsStore> Store() const {
    // A new store is built on each call, so a check through it sees only what has reached the
    // file, not what the window's own store holds.
    return std::make_unique<QtSettingsStore>(SettingsFile());
  }

  // store_ keeps alive the store the window is given, and each call replaces it, so tests drop the
  // window of an earlier call before calling again. An empty program_folder makes the private home
  // the program folder, and it holds no cursor file. Load is expected to succeed even when stored
  // values are reported as bad.
  std::unique_ptr<MainWindow> Open(const std::string& program_folder = "") {
    store_ = Store();
    auto form = std::make_unique<MainWindow>(*store_, dialogs_,
                                        program_folder.empty() ? home_.path() : program_folder);
    EXPECT_TRUE(form->Load());
    return form;
  }

  // Converts `deck` into `out` with the window's start button, expects the
  // run's closing "Done." and gives the tags of `out`/`mp3`.
  Mp3Metadata Convert(MainWindow& form, const std::string& deck, const std::string& out,
                      const std::string& mp3) {
    // The deck goes straight into the list, with no file dialog.
    form.Files().Append(deck);
    Control<QLineEdit>(form, "Text1")->setText(QString::fromStdString(out));
    Control<QPushButton>(form, "PushButton1")->click();
    // WaitForRun returns only once the run has ended, so the MP3 is complete when its tags are
    // read below; any message other than the single "Done." fails the expectation, though the tags
    // are still returned.
    WaitForRun(form);
    EXPECT_EQ(dialogs_.texts, std::vector<std::string>{"Done."});
    return ReadMp3Metadata(out + "/" + mp3);
  }

  ScopedTemp temp_;  // a private work folder, whatever runs beside this test
  // Used as HOME, so it must be declared before the two ScopedEnv members that are built from its
  // path.
  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  // Rebuilt by every Open; see there.
  std::unique_ptr<QtSettingsStore> store_;
  // Records what the window shows (messages, folder prompts, option dialogs) and gives the
  // scripted answers; tests that open several windows reset it so each starts from an empty
  // record.
  ScriptedDialogs dialogs_;
};

// Each row's position is in design units that Px converts to pixels, relative to the control's own
// container: Slider1 at 240, 315 lies inside Frame1, and Text1 at 240, 300 lies inside Frame6.
TEST_F(WindowTest, LayoutHasEveryControlAtItsPlaceWithItsCaption) {
  auto form = Open();
  // The whole window is 15960 by 6720 design units before conversion.
  EXPECT_EQ(form->size(), QSize(form->Px(15960), form->Px(6720)));
  const struct {
    const char* name;
    const char* caption;
    int left, top, width, height;
  } controls[] = {
      {"ListView1", nullptr, 120, 120, 7800, 4950},
      {"Frame1", "Volume Control", 8040, 45, 7800, 1110},
      {"Slider1", nullptr, 240, 315, 7305, 315},
      {"Label2", "Min.", 270, 720, 375, 195},
      {"Frame4", "Speed of Speech", 8040, 1200, 7800, 1110},
      {"PushButton14", "Test Speed", 6120, 270, 1440, 345},
      {"Frame2", "Voice Used", 8040, 2370, 7800, 800},
      {"Combo1", nullptr, 240, 300, 4200, 345},
      {"PushButton8", "Refresh List", 4560, 300, 1440, 345},
      {"PushButton6", "Add Voices", 6120, 300, 1440, 345},
      {"Frame5", "Save Option", 8040, 3210, 7800, 1815},
      {"Option1", "Save results to this folder:", 240, 300, 3615, 255},
      {"Frame6", "", 480, 540, 6840, 810},
      {"Text1", nullptr, 240, 300, 5670, 345},
      {"PushButton7", "...", 6000, 300, 600, 345},
      {"Option2", "Save results in folder of original file", 240, 1410, 3615, 255},
      {"Check1", "Include speaker notes", 4560, 1410, 3000, 255},
      {"PushButton3", "Add PowerPoint Files", 120, 5160, 3840, 405},
      {"PushButton4", "Add All PowerPoint Files In Folder", 4080, 5160, 3840, 405},
      {"PushButton2", "Clear List", 120, 5680, 3840, 405},
      {"PushButton5", "Load Sample/Example Files", 4080, 5680, 3840, 405},
      {"PushButton1", "Start Converting To MP3", 8040, 5160, 7800, 405},
      {"ProgressBar1", nullptr, 8040, 5680, 7320, 405},
      {"PushButton9", "?", 15480, 5685, 360, 405},
      {"Check2", "Stop at each error", 8160, 6200, 3720, 405},
      {"PushButton10", "Reports (0)", 12000, 6200, 1860, 405},
      {"PushButton11", "Options...", 13980, 6200, 1860, 405},
  };
  for (const auto& c : controls) {
    // A missing control fails the ASSERT, which returns from the whole test body, not just this
    // row; the trace names the row.
    SCOPED_TRACE(c.name);
    auto* w = form->findChild<QWidget*>(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), QRect(form->Px(c.left), form->Px(c.top), form->Px(c.width),
                                   form->Px(c.height)));
    // Rows without a caption are the list, sliders, combo, text box and progress bar. Frame6's
    // caption is "", which is checked as an empty title.
    if (c.caption == nullptr) continue;
    // Each caption is compared through the accessor its widget type has; a widget matching none of
    // the three casts keeps its caption unchecked.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_EQ(b->text().toStdString(), c.caption);
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
      EXPECT_EQ(g->title().toStdString(), c.caption);
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(l->text().toStdString(), c.caption);
    }
  }
  // Slider2 is not in the table, so only the container it hangs in is checked.
  EXPECT_EQ(Control<QSlider>(*form, "Slider2")->parentWidget(), Control<QGroupBox>(*form, "Frame4"));
  EXPECT_EQ(Control<QLineEdit>(*form, "Text1")->parentWidget(), Control<QGroupBox>(*form, "Frame6"));
  EXPECT_EQ(Control<QGroupBox>(*form, "Frame6")->parentWidget(), Control<QGroupBox>(*form, "Frame5"));
  // Compared exactly as a double, which works because 11.25 is exactly representable.
  EXPECT_EQ(Control<QPushButton>(*form, "PushButton1")->font().pointSizeF(), 11.25);
  EXPECT_TRUE(Control<QPushButton>(*form, "PushButton1")->font().bold());
  EXPECT_EQ(form->font().family(), "Arial");
  EXPECT_EQ(form->windowTitle(), "Talvorin");
  EXPECT_EQ(form->ApplicationTitle(), "Talvorin");
  // indexOf gives -1 when the text is absent, so the hint only has to appear somewhere in the tool
  // tip.
  EXPECT_NE(Control<QTreeWidget>(*form, "ListView1")->toolTip().indexOf("Drag and drop files here."), -1);
  // "Progress Bar" is the resting text; the fixture-conversion test expects it back after a run.
  EXPECT_EQ(form->ProgressText(), "Progress Bar");
}

TEST_F(WindowTest, FirstStartShowsDefaultsAndStoresTheRestoredControls) {
  auto form = Open();
  EXPECT_EQ(Control<QSlider>(*form, "Slider1")->value(), 100);
  EXPECT_EQ(Control<QSlider>(*form, "Slider2")->value(), -3);
  EXPECT_EQ(Control<QLabel>(*form, "lblVolume")->text(), "Volume Level = 100");
  EXPECT_EQ(Control<QLabel>(*form, "lblSpeed")->text(), "Speech Rate = -3");
  EXPECT_EQ(Control<QLineEdit>(*form, "Text1")->text().toStdString(), home_ / "Desktop/");
  EXPECT_TRUE(Control<QRadioButton>(*form, "Option1")->isChecked());
  EXPECT_FALSE(Control<QRadioButton>(*form, "Option2")->isChecked());
  EXPECT_TRUE(Control<QGroupBox>(*form, "Frame6")->isEnabled());
  ASSERT_EQ(Control<QTreeWidget>(*form, "ListView1")->columnCount(), 1);
  EXPECT_EQ(Control<QTreeWidget>(*form, "ListView1")->headerItem()->text(0), "PowerPoint File(s)");
  // The column is 7000 design units, narrower than the list's 7800.
  EXPECT_EQ(Control<QTreeWidget>(*form, "ListView1")->columnWidth(0), form->Px(7000));
  // A first start with no settings shows no message of any kind.
  EXPECT_TRUE(dialogs_.shown.empty());
  // The folder box and the option buttons wrote their restored values.
  auto store = Store();
  // The "-" default would show a missing key, so these checks prove the load itself wrote the
  // folder and both options, with booleans written as "True" and "False".
  EXPECT_EQ(store->ReadSetting("Text1", "-"), home_ / "Desktop/");
  EXPECT_EQ(store->ReadSetting("Option1", "-"), "True");
  EXPECT_EQ(store->ReadSetting("Option2", "-"), "False");
}

// A volume of 150 is refused: the slider keeps its design value 0, and the one report is titled
// "Application Error" with the exclamation icon. A rate of 2.5 is taken and shows as 2, and the
// stored Option2 disables both the folder frame and its box.
TEST_F(WindowTest, StoredValuesAreRestoredAndBadOnesReportedWithTheirStep) {
  {
    // The block ends this store before the window opens its own over the same file.
    auto store = Store();
    store->WriteSetting("Option1", "False");
    store->WriteSetting("Option2", "True");
    store->WriteSetting("Volume Level", "150");
    store->WriteSetting("Speech Rate", "2.5");
    store->WriteSetting("Text1", "/srv/out/");
  }
  auto form = Open();
  EXPECT_FALSE(Control<QRadioButton>(*form, "Option1")->isChecked());
  EXPECT_TRUE(Control<QRadioButton>(*form, "Option2")->isChecked());
  EXPECT_FALSE(Control<QGroupBox>(*form, "Frame6")->isEnabled());
  EXPECT_FALSE(Control<QLineEdit>(*form, "Text1")->isEnabled());
  EXPECT_EQ(Control<QSlider>(*form, "Slider1")->value(), 0);  // the design value stays
  EXPECT_EQ(Control<QLabel>(*form, "lblVolume")->text(), "Volume Level = 0");
  EXPECT_EQ(Control<QSlider>(*form, "Slider2")->value(), 2);
  EXPECT_EQ(Control<QLineEdit>(*form, "Text1")->text(), "/srv/out/");
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].title, "Application Error");
  EXPECT_EQ(dialogs_.shown[0].icon, Icon::kExclamation);
  // Only the place the report names is required; the whole text is printed on failure.
  EXPECT_NE(dialogs_.shown[0].text.find("in Tessaly2021/08/31.Form1.Form_Load at line 134"),
            std::string::npos)
      << dialogs_.shown[0].text;
}

TEST_F(WindowTest, NonBooleanOptionIsReportedAndNeitherOptionMayBeSelected) {
  {
    auto store = Store();
    // "maybe" is no boolean; the window reports it and leaves Option1 at its design state.
    store->WriteSetting("Option1", "maybe");
    store->WriteSetting("Option2", "0");
  }
  auto form = Open();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_NE(dialogs_.shown[0].text.find("at line 148"), std::string::npos);
  EXPECT_TRUE(Control<QRadioButton>(*form, "Option1")->isChecked());  // left at its design state

  {
    // Written while the first window still exists; the second window reads them at its own load.
    auto store = Store();
    store->WriteSetting("Option1", "False");
    store->WriteSetting("Option2", "False");
  }
  form.reset();  // the speech engine is one per process
  auto second = Open();
  // With both stored as "False", neither option is selected, and the folder frame is disabled as
  // with Option2.
  EXPECT_FALSE(Control<QRadioButton>(*second, "Option1")->isChecked());
  EXPECT_FALSE(Control<QRadioButton>(*second, "Option2")->isChecked());
  EXPECT_FALSE(Control<QGroupBox>(*second, "Frame6")->isEnabled());
}

TEST_F(WindowTest, SpeakerNotesTickBoxIsRestoredAndWritesItsKey) {
  {
    // Each click writes the key at once, which a fresh store sees before the window closes.
    auto form = Open();
    auto* notes = Control<QCheckBox>(*form, "Check1");
    EXPECT_FALSE(notes->isChecked());
    EXPECT_FALSE(form->Notes());
    notes->click();
    EXPECT_EQ(Store()->ReadSetting("Notes", "-"), "True");
    EXPECT_TRUE(form->Notes());
  }
  {
    // A second window started from the same file restores the tick the first one wrote.
    auto form = Open();
    EXPECT_TRUE(Control<QCheckBox>(*form, "Check1")->isChecked());
    Control<QCheckBox>(*form, "Check1")->click();
    EXPECT_EQ(Store()->ReadSetting("Notes", "-"), "False");
  }
  // Written through a temporary store that is gone before Open reads the file.
  Store()->WriteSetting("Notes", "maybe");
  auto form = Open();
  // A stored "maybe" leaves the box unticked and gives one report, which names the load step for
  // this key.
  EXPECT_FALSE(Control<QCheckBox>(*form, "Check1")->isChecked());
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_NE(dialogs_.shown[0].text.find("at line 152"), std::string::npos)
      << dialogs_.shown[0].text;
}

TEST_F(WindowTest, OptionClicksAndFolderBoxWriteTheirKeys) {
  auto form = Open();
  // Each option click writes both keys, one "True" and one "False", and enables or disables the
  // folder frame together with the browse button.
  Control<QRadioButton>(*form, "Option2")->click();
  EXPECT_FALSE(Control<QGroupBox>(*form, "Frame6")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(*form, "PushButton7")->isEnabled());
  EXPECT_EQ(Store()->ReadSetting("Option1", "-"), "False");
  EXPECT_EQ(Store()->ReadSetting("Option2", "-"), "True");
  Control<QRadioButton>(*form, "Option1")->click();
  EXPECT_TRUE(Control<QGroupBox>(*form, "Frame6")->isEnabled());
  EXPECT_EQ(Store()->ReadSetting("Option1", "-"), "True");
  EXPECT_EQ(Store()->ReadSetting("Option2", "-"), "False");

  // Every keystroke stores the whole text; erasing stores empty text.
  Control<QLineEdit>(*form, "Text1")->clear();
  // Focus comes first. Each insert adds at the cursor, so the two inserts build "/o" and then
  // "/out", and each of these texts is stored in turn.
  Control<QLineEdit>(*form, "Text1")->setFocus();
  Control<QLineEdit>(*form, "Text1")->insert("/o");
  EXPECT_EQ(Store()->ReadSetting("Text1", "-"), "/o");
  Control<QLineEdit>(*form, "Text1")->insert("ut");
  EXPECT_EQ(Store()->ReadSetting("Text1", "-"), "/out");
  // Clearing stores the empty string, not a missing key; the "-" default would show the latter.
  Control<QLineEdit>(*form, "Text1")->clear();
  EXPECT_EQ(Store()->ReadSetting("Text1", "-"), "");
}

TEST_F(WindowTest, BrowseButtonSetsTheFolderBoxAndStoresLastFolderDotOnly) {
  auto form = Open();
  // LastFolder is written after the window opened, yet the browse still starts there, so the
  // window reads it when the button is clicked.
  Store()->WriteSetting("LastFolder", "/srv/scan");
  dialogs_.folder_answer = "/srv/results";
  Control<QPushButton>(*form, "PushButton7")->click();
  // Each browse is recorded as the prompt and the start folder joined by "|".
  EXPECT_EQ(dialogs_.browsed, std::vector<std::string>{"Please select folder:|/srv/scan"});
  // The answer gains a trailing slash in the box and in Text1, while LastFolderDot keeps it
  // without one and LastFolder is left as it was.
  EXPECT_EQ(Control<QLineEdit>(*form, "Text1")->text(), "/srv/results/");
  EXPECT_EQ(Store()->ReadSetting("Text1", "-"), "/srv/results/");
  EXPECT_EQ(Store()->ReadSetting("LastFolderDot", "-"), "/srv/results");
  EXPECT_EQ(Store()->ReadSetting("LastFolder", "-"), "/srv/scan");

  dialogs_.folder_answer = "";  // cancelled
  Control<QPushButton>(*form, "PushButton7")->click();
  // A cancelled browse leaves the box as it was.
  EXPECT_EQ(Control<QLineEdit>(*form, "Text1")->text(), "/srv/results/");
}

TEST_F(WindowTest, ProgressTextIsShownAsGiven) {
  auto form = Open();
  // %p, %v, %m and %% would be replaced by a QProgressBar format with percentage, value and
  // maximum; the window must show them literally.
  const std::string text = "Processing: 100%p %v %m %% done.. please wait..3";
  form->SetProgressValue(37);
  form->SetProgressText(text);
  EXPECT_EQ(form->ProgressText(), text);
  EXPECT_EQ(Control<QProgressBar>(*form, "ProgressBar1")->text().toStdString(), text);
  // The value set before the text is kept apart from it.
  EXPECT_EQ(form->ProgressValue(), 37);
}

TEST_F(WindowTest, PointerFollowsTheHoverRulesExceptUnderTheHourglass) {
  auto form = Open();
  const auto hover = [&](QWidget* w) {
    // The Enter event goes straight to the control, as if the pointer had just moved onto it, with
    // no real pointer moved.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(w, &enter);
  };
  // The list-side buttons and the help button give the custom pointer; a frame, the speed test
  // button and the folder box give the default.
  hover(Control<QPushButton>(*form, "PushButton3"));
  EXPECT_EQ(form->MousePointer(), kPointerCustom);
  hover(Control<QGroupBox>(*form, "Frame2"));
  EXPECT_EQ(form->MousePointer(), kPointerDefault);
  hover(Control<QPushButton>(*form, "PushButton14"));
  EXPECT_EQ(form->MousePointer(), kPointerDefault);
  hover(Control<QPushButton>(*form, "PushButton9"));
  EXPECT_EQ(form->MousePointer(), kPointerCustom);
  hover(Control<QLineEdit>(*form, "Text1"));
  EXPECT_EQ(form->MousePointer(), kPointerDefault);
  // A busy session shows the hourglass; the hover rules ask the session.
  std::optional<BusyHold> busy = form->HoldBusy();
  form->SetMousePointer(kPointerHourglass);
  EXPECT_EQ(form->cursor().shape(), Qt::WaitCursor);
  hover(Control<QPushButton>(*form, "PushButton1"));
  hover(Control<QGroupBox>(*form, "Frame5"));
  EXPECT_EQ(form->MousePointer(), kPointerHourglass);
  // Released while the window still exists.
  busy.reset();
}

TEST_F(WindowTest, HandCursorComesFromTheProgramFolder) {
  // Open with no argument uses the private home, which holds no HAND-M.CUR.
  EXPECT_FALSE(Open()->HasCustomPointerImage());  // no cursor file: no image, no report
  EXPECT_TRUE(dialogs_.shown.empty());
  const std::string cursor = std::string(TALVORIN_SOURCE_DIR) + "/resources/HAND-M.CUR";
  ASSERT_TRUE(LoadCursorFile(cursor).has_value());
  // The cursor in the source tree's resources has its hot spot at (10, 0).
  EXPECT_EQ(LoadCursorFile(cursor)->hotSpot(), QPoint(10, 0));
  auto form = Open(std::string(TALVORIN_SOURCE_DIR) + "/resources");
  EXPECT_TRUE(form->HasCustomPointerImage());
  // A missing file gives an empty optional, not an image.
  EXPECT_FALSE(LoadCursorFile(home_ / "missing.cur").has_value());
}

// How much of each other control of its container each control covers
// (pairs named by their roles, covering nothing left out).
std::map<std::pair<Role, Role>, int> ControlOverlaps(const QWidget& form) {
  // Each pair of roles is taken once, smaller role first, and only when both controls share a
  // parent, since geometry is in parent coordinates. The value is the pixel area of their
  // intersection: rectangles overlapping over a 4 by 3 region record 12. Pairs that do not touch
  // get no entry.
  std::map<std::pair<Role, Role>, int> overlaps;
  for (const ControlRole& a : kControlRoles) {
    for (const ControlRole& b : kControlRoles) {
      const QWidget* first = Control<QWidget>(form, a.role);
      const QWidget* second = Control<QWidget>(form, b.role);
      // This skips a control paired with itself and the mirrored pair.
      if (a.role >= b.role || first->parentWidget() != second->parentWidget()) continue;
      const QRect common = first->geometry().intersected(second->geometry());
      if (!common.isEmpty()) overlaps[{a.role, b.role}] = common.width() * common.height();
    }
  }
  return overlaps;
}

// Every control of the table lies inside its container, and covers no more
// of the others than it does as laid out (`laid_out`: ControlOverlaps then).
void ExpectNoControlOverlaps(const QWidget& form,
                             const std::map<std::pair<Role, Role>, int>& laid_out) {
  // Every control in the role table must lie wholly inside its parent's rect, which starts at (0,
  // 0) in the same coordinates as the child's geometry.
  for (const ControlRole& row : kControlRoles) {
    const QWidget* control = Control<QWidget>(form, row.role);
    EXPECT_TRUE(control->parentWidget()->rect().contains(control->geometry()))
        << row.name << " leaves its container";
  }
  // An overlap may be at most the area found at layout; a pair absent from laid_out allows 0, so
  // any new overlap fails.
  for (const auto& [pair, area] : ControlOverlaps(form)) {
    const auto was = laid_out.find(pair);
    EXPECT_LE(area, was == laid_out.end() ? 0 : was->second)
        << ControlName(pair.first) << " overlaps " << ControlName(pair.second);
  }
}

TEST_F(WindowTest, GrowsWithTheListAndFolderFieldTakingTheRoomAndRemembersItsSize) {
  // The window opens at its smallest size. Growing gives half the extra width to the list and its
  // column and half to the folder box, gives all extra height to the list, and keeps the help
  // button's right margin. Sizes come back with the next window.
  auto form = Open();
  form->show();
  // The size right after show is the minimum the window allows.
  const QSize smallest = form->size();
  EXPECT_EQ(form->minimumSize(), smallest);
  EXPECT_GT(form->maximumWidth(), smallest.width());
  EXPECT_GT(form->maximumHeight(), smallest.height());
  const auto* list = Control<QTreeWidget>(*form, "ListView1");
  const auto* folder = Control<QLineEdit>(*form, "Text1");
  const auto* help = Control<QPushButton>(*form, "PushButton9");
  const QRect list_at = list->geometry();
  const int folder_width = folder->width();
  const int column_width = list->columnWidth(0);
  const int help_right_margin = smallest.width() - help->geometry().right();
  const auto laid_out = ControlOverlaps(*form);
  // At most one pair overlaps as laid out, so every other pair must stay apart at each size.
  EXPECT_LE(laid_out.size(), 1u) << "only the folder frame touches its option button";

  const struct {
    int wider, taller;
  } growths[] = {{1, 1}, {3, 0}, {0, 5}, {401, 203}, {800, 600}, {0, 0}};
  for (const auto& g : growths) {
    SCOPED_TRACE(std::to_string(g.wider) + "x" + std::to_string(g.taller));
    form->resize(smallest + QSize(g.wider, g.taller));
    // The resize and its layout work are handled in the event loop, so events are processed before
    // any size is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(form->size(), smallest + QSize(g.wider, g.taller));
    // Half the extra width to the list, half to the column beside it.
    EXPECT_EQ(list->width(), list_at.width() + g.wider / 2);
    EXPECT_EQ(list->height(), list_at.height() + g.taller);
    // The column grows by the same half as the list.
    EXPECT_EQ(list->columnWidth(0), column_width + g.wider / 2);
    EXPECT_EQ(folder->width(), folder_width + g.wider / 2);
    // The right margin is kept, so the help button moves right by the full extra width.
    EXPECT_EQ(form->width() - help->geometry().right(), help_right_margin);
    ExpectNoControlOverlaps(*form, laid_out);
  }
  // Never smaller than laid out.
  form->resize(smallest - QSize(200, 100));
  QCoreApplication::processEvents();
  EXPECT_EQ(form->size(), smallest);

  // The size a closed window had comes back with the next one, its
  // controls placed for it.
  const QSize grown = smallest + QSize(333, 111);
  form->resize(grown);
  QCoreApplication::processEvents();
  // The size is stored on close, and the window is destroyed before Open, so the next one starts
  // from the file.
  form->close();
  form.reset();
  form = Open();
  form->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->size(), grown);
  EXPECT_FALSE(form->isMaximized());
  // 333 / 2 gives the list 166 more pixels.
  EXPECT_EQ(Control<QTreeWidget>(*form, "ListView1")->width(), list_at.width() + 333 / 2);
  ExpectNoControlOverlaps(*form, laid_out);

  // So does a maximised one, which goes back to the size it had before.
  form->showMaximized();
  QCoreApplication::processEvents();
  form->close();
  form.reset();
  form = Open();
  form->show();
  QCoreApplication::processEvents();
  // The reopened window is maximised again, with no overlap beyond the layout's.
  EXPECT_TRUE(form->isMaximized());
  ExpectNoControlOverlaps(*form, laid_out);
  form->showNormal();
  QCoreApplication::processEvents();
  // showNormal brings back the grown size, so the normal size was stored along with the maximised
  // state.
  EXPECT_EQ(form->size(), grown);
}

TEST_F(WindowTest, MultitaskingNoticeHasThreeParagraphs) {
  auto form = Open();
  // The "?" button shows one OK-only box with no icon and the program's title.
  Control<QPushButton>(*form, "PushButton9")->click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  const Shown& s = dialogs_.shown[0];
  EXPECT_EQ(s.buttons, Buttons::kOk);
  EXPECT_EQ(s.icon, Icon::kNone);
  EXPECT_EQ(s.title, "Talvorin");
  // Three paragraphs: what a conversion does, that other programs can be
  // used meanwhile, and that nobody need watch it; no other system's words.
  const std::string gap = "\r\n\r\n";
  const std::size_t first = s.text.find(gap);
  ASSERT_NE(first, std::string::npos);
  const std::size_t second = s.text.find(gap, first + gap.size());
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(s.text.find(gap, second + gap.size()), std::string::npos);
  // rfind from position 0 gives 0 only when the text begins with this sentence.
  EXPECT_EQ(s.text.rfind("While converting, this software reads the text of each presentation", 0),
            0u);
  // 36 and 33 are the lengths of the two compared sentences, so each paragraph must start with its
  // sentence.
  EXPECT_EQ(s.text.substr(first + gap.size(), 36), "You can use other programs meanwhile");
  EXPECT_EQ(s.text.substr(second + gap.size(), 33), "You need not stay at the computer");
  EXPECT_EQ(s.text.find("Windows"), std::string::npos);
  EXPECT_EQ(s.text.find("crash"), std::string::npos);
}

TEST_F(WindowTest, StartButtonRefusesEmptyListAndMissingFolder) {
  auto form = Open();
  // A click with an empty list gives "No files added."; the second click, with a deck listed and
  // an absent folder, gives only the folder message and none about the missing deck.
  Control<QPushButton>(*form, "PushButton1")->click();
  WaitForRun(*form);
  form->Files().Append("/nowhere/deck.pptx");
  Control<QLineEdit>(*form, "Text1")->setText(QString::fromStdString(home_ / "missing"));
  Control<QPushButton>(*form, "PushButton1")->click();
  WaitForRun(*form);
  EXPECT_EQ(dialogs_.texts, (std::vector<std::string>{
                                  "No files added.",
                                  "Folder does not exist. Please select another folder."}));
  // Neither refusal leaves the window busy.
  EXPECT_FALSE(form->Busy());
}

TEST_F(WindowTest, StartButtonConvertsAFixtureAndSaysStopMeanwhile) {
  TALVORIN_REQUIRE_FIXTURES();
  // The test needs the fixtures, the lame encoder on PATH and a speech engine that opens.
  ASSERT_TRUE(OnPath("lame")) << "the lame encoder is not installed";
  ScopedTemp temp;
  TempDir out;
  auto form = Open();
  ASSERT_NE(form->Engine(), nullptr) << "no speech engine could be opened";
  form->Files().Append(FixturesDir() + "/decks/b01-two-textboxes.pptx");
  Control<QLineEdit>(*form, "Text1")->setText(QString::fromStdString(out.path()));

  std::vector<int> pointers_seen;
  auto* start = Control<QPushButton>(*form, "PushButton1");
  // Once the run has begun its first file, the button offers to stop it.
  // The window goes on with its events meanwhile.
  start->click();
  // Events are processed in slices of up to 20 ms until the pointer turns to the hourglass or the
  // run ends; if the run ends first, the recorded pointer differs and the check below fails.
  while (form->RunActive() && form->MousePointer() != kPointerHourglass) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  pointers_seen.push_back(form->MousePointer());
  EXPECT_TRUE(form->RunActive());
  // While a run is active the start button offers to stop it.
  EXPECT_EQ(start->text().toStdString(), "Stop Converting");
  WaitForRun(*form);

  // After the run the caption, pointer, progress value 0 and resting text all come back.
  EXPECT_EQ(start->text().toStdString(), "Start Converting To MP3");
  EXPECT_EQ(pointers_seen, std::vector<int>{kPointerHourglass});
  EXPECT_EQ(dialogs_.texts, std::vector<std::string>{"Done."});
  const std::string mp3 = out / "b01-two-textboxes.mp3";
  const std::string bytes = talvorin::testing::ReadFile(mp3);
  ASSERT_GT(bytes.size(), 1000u);
  // The file must begin with an ID3 tag or with an MPEG audio frame sync: a 0xFF byte followed by
  // a byte whose top three bits are set. The size check above keeps both indexes and the compare
  // in range.
  const bool id3 = bytes.compare(0, 3, "ID3") == 0;
  const bool frame = static_cast<unsigned char>(bytes[0]) == 0xFF &&
                     (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0;
  EXPECT_TRUE(id3 || frame);
  EXPECT_FALSE(form->Busy());
  EXPECT_EQ(form->MousePointer(), kPointerDefault);
  EXPECT_EQ(form->ProgressValue(), 0);
  EXPECT_EQ(form->ProgressText(), "Progress Bar");
}

// The list's first entry speaks a deck with a voice of the language its
// text is marked with, and the MP3's comment names that voice.
TEST_F(WindowTest, TheAutomaticEntrySpeaksADeckInItsOwnLanguage) {
  ASSERT_TRUE(OnPath("lame")) << "the lame encoder is not installed";
  ScopedTemp temp;
  TempDir in;
  TempDir out;
  // The deck's one slide holds German text, and its text is marked "de-DE".
  talvorin::testing::WriteDeck(
      in / "deutsch.pptx",
      {"", "", {{"", {"Guten Morgen, wir sprechen heute über das Wetter."}, ""}}, "de-DE"});
  auto form = Open();
  ASSERT_NE(form->Engine(), nullptr) << "no speech engine could be opened";
  auto* voices = Control<QComboBox>(*form, "Combo1");
  // Entry 0 of the voice list is the automatic entry.
  ASSERT_EQ(voices->itemText(0).toStdString(), kAutomaticVoiceEntry);
  voices->setCurrentIndex(0);
  // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the test
  // emits it to reach the window's handler.
  emit voices->activated(0);
  const Mp3Metadata metadata = Convert(*form, in / "deutsch.pptx", out.path(), "deutsch.mp3");
  // The MP3 comment names the voice used between square brackets; that name must be one of the
  // engine's voices with a language starting "de".
  const auto open = metadata.comment.find('[');
  const auto close = metadata.comment.find(']');
  ASSERT_NE(close, std::string::npos) << metadata.comment;
  const std::string name = metadata.comment.substr(open + 1, close - open - 1);
  const std::vector<VoiceInfo>& all = form->Engine()->Voices();
  const auto voice = std::find_if(all.begin(), all.end(),
                                  [&](const VoiceInfo& v) { return v.name == name; });
  ASSERT_NE(voice, all.end()) << name;
  EXPECT_EQ(voice->language.substr(0, 2), "de") << metadata.comment;
}

// A run works with the choices the window showed as it started: a voice
// chosen while the file is being made changes neither its audio nor its
// tag.
TEST_F(WindowTest, AVoiceChosenDuringARunDoesNotChangeItsResult) {
  ASSERT_TRUE(OnPath("lame")) << "the lame encoder is not installed";
  ScopedTemp temp;
  TempDir in;
  TempDir out;
  std::string lines;
  // 40 numbered lines make the run last long enough to change the voice mid-way.
  for (int k = 1; k <= 40; ++k) lines += "This is line number " + std::to_string(k) + ".\n";
  talvorin::testing::WriteTextPresentation(in / "deck.pptx", {lines});
  auto form = Open();
  ASSERT_NE(form->Engine(), nullptr) << "no speech engine could be opened";
  auto* voices = Control<QComboBox>(*form, "Combo1");
  // The list needs room for the automatic entry and two voices.
  ASSERT_GE(voices->count(), 3);
  // Index 1 is the engine's first voice, Voices()[0], because index 0 is the automatic entry; the
  // run must keep this voice.
  voices->setCurrentIndex(1);
  emit voices->activated(1);
  const std::string started_with = form->Engine()->Voices()[0].name;
  form->Files().Append(in / "deck.pptx");
  Control<QLineEdit>(*form, "Text1")->setText(QString::fromStdString(out.path()));
  Control<QPushButton>(*form, "PushButton1")->click();
  // Well into the file.
  while (form->RunActive() && form->ProgressValue() < 30) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_TRUE(form->RunActive()) << "the run ended before the bar moved";
  // Index 2 is the engine's second voice, chosen while the run works.
  voices->setCurrentIndex(2);
  emit voices->activated(2);
  WaitForRun(*form);
  ASSERT_EQ(dialogs_.texts, std::vector<std::string>{"Done."});
  const Mp3Metadata metadata = ReadMp3Metadata(out / "deck.mp3");
  // made_with records "voice=<name>;" of the voice the run began with.
  EXPECT_NE(metadata.made_with.find("voice=" + started_with + ";"), std::string::npos)
      << metadata.made_with;
}

// "Options..." chooses the spoken script: what it chooses is kept in the
// settings, is there again at the next start, and is what a run reads.
TEST_F(WindowTest, OptionsAreKeptInTheSettingsAndReadByTheRun) {
  ASSERT_TRUE(OnPath("lame")) << "the lame encoder is not installed";
  TempDir in;
  TempDir out;
  talvorin::testing::WriteDeck(in / "talk.pptx",
                               {"", "", {{"One", {"The first slide."}, ""},
                                         {"Two", {"The second slide."}, ""},
                                         {"Three", {"The third slide."}, ""}}});
  // Each choice differs from ScriptOptions{}, so each must be stored and restored to pass.
  ScriptOptions chosen;
  chosen.slide_pause_ms = 1500;
  chosen.slides = "2-3";
  chosen.skip_hidden = true;
  chosen.transcript = TranscriptFormat::kVtt;
  {
    auto form = Open();
    // A cancelled dialog leaves Script() at its defaults.
    dialogs_.options_answer = std::nullopt;  // cancelled: nothing changes
    Control<QPushButton>(*form, "PushButton11")->click();
    EXPECT_EQ(form->Script(), ScriptOptions{});
    dialogs_.options_answer = chosen;
    Control<QPushButton>(*form, "PushButton11")->click();
    // The dialog is opened with the current options; the second opening still got the defaults
    // because the first was cancelled.
    ASSERT_EQ(dialogs_.options_given.size(), 2u);
    EXPECT_EQ(dialogs_.options_given[1], ScriptOptions{});
    EXPECT_EQ(form->Script(), chosen);
  }
  // 1500 ms is stored in seconds as "1.5", and SkipHidden uses SettingText's form of true.
  EXPECT_EQ(Store()->ReadSetting("SlidePause", "-"), "1.5");
  EXPECT_EQ(Store()->ReadSetting("Slides", "-"), "2-3");
  EXPECT_EQ(Store()->ReadSetting("SkipHidden", "-"), SettingText(true));
  EXPECT_EQ(Store()->ReadSetting("PronunciationList", "-"), "");
  EXPECT_EQ(Store()->ReadSetting("Transcript", "-"), "vtt");

  auto form = Open();
  // A new window loads the same options back from the file.
  EXPECT_EQ(form->Script(), chosen);
  // With no list chosen, the user's own list is read: the one there when
  // the run starts.
  const std::string own_list = home_ / "config/talvorin/pronunciation.txt";
  // The list is written after the window opened and before the run starts, so the run reads it
  // when it starts.
  std::filesystem::create_directories(home_ / "config/talvorin");
  talvorin::testing::WriteFile(own_list, "SQL==sequel\n");
  const Mp3Metadata metadata = Convert(*form, in / "talk.pptx", out.path(), "talk.mp3");
  // Slides "2-3" give two chapters, titled from the slides "Two" and "Three".
  ASSERT_EQ(metadata.chapters.size(), 2u);
  EXPECT_EQ(metadata.chapters[0].title, "Two");
  EXPECT_EQ(metadata.chapters[1].title, "Three");
  EXPECT_NE(metadata.made_with.find("slides=2-3; hidden=0"), std::string::npos) << metadata.made_with;
  EXPECT_NE(metadata.made_with.find("slide_pause=1.5"), std::string::npos) << metadata.made_with;
  EXPECT_NE(metadata.made_with.find("lexicon=" + own_list), std::string::npos) << metadata.made_with;
  const std::string vtt = talvorin::testing::ReadFile(out / "talk.vtt");
  // The transcript numbers the spoken slides from 1, not by their place in the deck.
  EXPECT_NE(vtt.find("1. Two\n"), std::string::npos) << vtt;
  EXPECT_NE(vtt.find("2. Three\n"), std::string::npos) << vtt;
}

// The dialog gives what it was opened with, and refuses slides that are no
// list of slides and a pronunciation list that cannot be read.
TEST(OptionsDialogTest, GivesItsValuesAndNamesWhatCannotBeUsed) {
  TempDir dir;
  talvorin::testing::WriteFile(dir / "list.txt", "GUI==gooey\n");
  ScriptOptions options;
  options.pronunciation_list = dir / "list.txt";
  options.slide_pause_ms = 2250;
  options.slides = "1-3,8";
  options.skip_hidden = true;
  options.transcript = TranscriptFormat::kSrt;
  // With a null parent, Values() returns exactly the options given.
  OptionsDialog dialog(nullptr, options);
  EXPECT_EQ(dialog.Values(), options);
  // A valid set gives an empty problem text.
  EXPECT_EQ(ScriptOptionsProblem(options), "");
  const struct {
    std::string list;
    std::string slides;
    const char* problem;
  } cases[] = {
      {"", "5-2", "Slides to read: '5-2' is no list of slides"},
      {"", "x", "Slides to read: 'x' is no list of slides"},
      {dir / "missing.txt", "", "Pronunciation list: "},
  };
  // "5-2" runs backwards and "x" is no number; a missing list gives a message starting
  // "Pronunciation list: ", and its rest is not checked.
  for (const auto& c : cases) {
    ScriptOptions bad;
    bad.pronunciation_list = c.list;
    bad.slides = c.slides;
    // rfind from position 0 is a prefix test.
    EXPECT_EQ(ScriptOptionsProblem(bad).rfind(c.problem, 0), 0u) << ScriptOptionsProblem(bad);
  }
}

// A corrupt deck before a good one, nobody at the keyboard: unless "Stop at
// each error" is ticked, the report goes to the window's list and the run
// goes straight on with the good deck.
TEST_F(WindowTest, AnErrorReportGoesToTheListUnlessTheRunIsToStopAtEachError) {
  ASSERT_TRUE(OnPath("lame")) << "the lame encoder is not installed";
  TempDir in;
  const std::string corrupt = in / "corrupt.pptx";
  // The corrupt deck is a short byte string whose length is given explicitly.
  talvorin::testing::WriteFile(corrupt, std::string("PK\x03\x04 junk", 10));
  const std::string good = in / "good.pptx";
  talvorin::testing::WriteTextPresentation(good, {"Hello there."});
  // Without the tick the report is listed and no box appears; with it the report is a box and the
  // list stays empty. The good deck is converted in both cases.
  const struct {
    bool stop_at_each_error;
    std::size_t listed;   // reports in the window's list
    std::size_t boxes;    // reports shown as message boxes
  } cases[] = {{false, 1, 0}, {true, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop_at_each_error ? "stop at each error" : "go on");
    TempDir out;
    // Reset for each case, so the texts and hooks of the case before do not count.
    dialogs_ = ScriptedDialogs();
    auto form = Open();
    ASSERT_NE(form->Engine(), nullptr) << "no speech engine could be opened";
    Control<QCheckBox>(*form, Role::kStopAtErrorsCheckBox)->setChecked(c.stop_at_each_error);
    // A report shown as a message box while the list is in use is a fault.
    std::size_t boxes = 0;
    // Only messages containing " at line " count as report boxes; the closing "Done." message has
    // none.
    dialogs_.on_message = [&](const std::string& text) {
      if (Contains(text, " at line ")) ++boxes;
    };
    form->Files().Append(corrupt);
    form->Files().Append(good);
    Control<QLineEdit>(*form, "Text1")->setText(QString::fromStdString(out.path()));
    Control<QPushButton>(*form, "PushButton1")->click();
    WaitForRun(*form);

    EXPECT_TRUE(std::filesystem::exists(out / "good.mp3"));
    EXPECT_EQ(boxes, c.boxes);
    ASSERT_EQ(form->Reports().size(), c.listed);
    auto* reports = Control<QPushButton>(*form, Role::kReportsButton);
    EXPECT_EQ(reports->text().toStdString(), "Reports (" + std::to_string(c.listed) + ")");
    // The Reports button is enabled only when there is at least one report.
    EXPECT_EQ(reports->isEnabled(), c.listed > 0);
    if (c.listed > 0) {
      EXPECT_TRUE(Contains(form->Reports()[0], "\r\nin Tessaly2021/08/31.Form1.PushButton1_Click at line 134"));
      // A click shows the list once, holding exactly the window's reports.
      reports->click();
      EXPECT_EQ(dialogs_.report_lists, std::vector<std::vector<std::string>>{form->Reports()});
    }
    ASSERT_FALSE(dialogs_.texts.empty());
    // The closing message names the corrupt deck as not converted and counts one report.
    EXPECT_EQ(dialogs_.texts.back(),
              "Done.\r\n\r\nThese files were not converted:\r\n" + corrupt +
                  "\r\n\r\n1 error report was made during the conversion.");
    // The choice is remembered for the next start.
    form.reset();
    // The new window restores the tick from the settings file.
    EXPECT_EQ(Open()->findChild<QCheckBox*>("Check2")->isChecked(), c.stop_at_each_error);
  }
}

// The files below `folder` that a run's audio leaves behind.
std::vector<std::string> AudioLeft(const std::string& folder) {
  std::vector<std::string> left;
  std::error_code ec;
  // An error code, not an exception, ends the walk, so a missing or unreadable folder gives an
  // empty list. Names match by substring, so "a.wav.part" counts too.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename();
    if (Contains(name, ".wav") || Contains(name, ".mp3")) left.push_back(it->path());
  }
  return left;
}

// The processes this test process started, and theirs.
std::vector<pid_t> Descendants() {
  // Breadth-first over /proc: found starts with this process, and each entry k is compared with
  // the parent of every numeric /proc entry. Children found are appended and searched in turn, as
  // the loop bound reads the growing size.
  std::vector<pid_t> found = {::getpid()};
  for (std::size_t k = 0; k < found.size(); ++k) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // The name field in stat is in parentheses and may itself hold spaces or ')', so parsing
      // starts after the last ')'. Skipping ") " and the state letter leaves the parent pid: "42
      // (a b) S 7 ..." gives parent 7.
      const std::string stat = talvorin::testing::ReadFile(e.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int parent = 0;
      if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent) == 1 && parent == found[k]) {
        found.push_back(std::stoi(name));
      }
    }
  }
  // This process itself is removed, leaving only its descendants.
  found.erase(found.begin());
  return found;
}

// Stopped by its button or by Escape while a long deck speaks: the run ends
// with no child left, no audio work file, nothing half-written, and the
// closing message naming the files left unfinished.
TEST_F(WindowTest, StopEndsARunAtOnceWithNothingLeftBehind) {
  ASSERT_TRUE(OnPath("lame")) << "the lame encoder is not installed";
  TempDir in;
  std::string lines;
  // 600 lines keep the first deck speaking long enough to be stopped; the second deck is never
  // started.
  for (int k = 1; k <= 600; ++k) lines += "line number " + std::to_string(k) + "\n";
  const std::string deck = in / "long.pptx";
  talvorin::testing::WriteTextPresentation(deck, {lines});
  const std::string next = in / "next.pptx";
  talvorin::testing::WriteTextPresentation(next, {"Never reached."});
  const struct {
    const char* how;
    std::function<void(MainWindow&)> stop;
  } cases[] = {
      {"the button", [](MainWindow& form) { Control<QPushButton>(form, "PushButton1")->click(); }},
      {"Escape", [](MainWindow& form) { QTest::keyClick(&form, Qt::Key_Escape); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir out;
    dialogs_ = ScriptedDialogs();
    auto form = Open();
    ASSERT_NE(form->Engine(), nullptr) << "no speech engine could be opened";
    // The window is shown and made active so that Escape reaches it.
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    Control<QLineEdit>(*form, "Text1")->setText(QString::fromStdString(out.path()));
    Control<QComboBox>(*form, "Combo1")->setCurrentIndex(1);  // the first voice
    Control<QSlider>(*form, "Slider2")->setValue(-10);
    form->Files().Append(deck);
    form->Files().Append(next);
    Control<QPushButton>(*form, "PushButton1")->click();
    std::vector<pid_t> children;
    // Waits until an audio work file exists under the fixture's temp folder and at least one child
    // process is seen; the children recorded last are checked after the stop.
    while (form->RunActive() && (AudioLeft(temp_.base()).empty() || children.empty())) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      children = Descendants();
    }
    ASSERT_TRUE(form->RunActive()) << "the run ended before it spoke";
    c.stop(*form);
    WaitForRun(*form);

    // Every child seen before the stop must be gone, and no descendant may remain.
    for (const pid_t pid : children) EXPECT_TRUE(talvorin::testing::Gone(pid)) << pid;
    EXPECT_EQ(Descendants(), std::vector<pid_t>{});
    EXPECT_EQ(AudioLeft(temp_.base()), std::vector<std::string>{});
    // out holds nothing, not even a partial MP3.
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    ASSERT_FALSE(dialogs_.texts.empty());
    // The message names both the deck stopped mid-way and the one never reached.
    EXPECT_EQ(dialogs_.texts.back(),
              "Done.\r\n\r\nThese files were not converted because the conversion was "
              "stopped:\r\n" + deck + "\r\n" + next);
    EXPECT_EQ(Control<QPushButton>(*form, "PushButton1")->text().toStdString(),
              "Start Converting To MP3");
  }
}

// Enter presses the button that has the focus, as Space does, and the
// focus is drawn.
TEST_F(WindowTest, EnterPressesTheFocusedButtonAndTheFocusIsDrawn) {
  auto form = Open();
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  auto* button = Control<QPushButton>(*form, Role::kMultitaskingButton);
  // A grab before focusing is the reference, and the focused grab must differ from it.
  const QImage unfocused = button->grab().toImage();
  button->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), button);
  EXPECT_NE(button->grab().toImage(), unfocused) << "the focus is not drawn";
  // Return, keypad Enter and Space each press the button, which shows the notice once per key.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    dialogs_.texts.clear();
    QTest::keyClick(QApplication::focusWidget(), key);
    ASSERT_EQ(dialogs_.texts.size(), 1u);
    EXPECT_TRUE(Contains(dialogs_.texts[0], "other programs meanwhile"));
  }
}

TEST_F(WindowTest, ClosingDuringARunEndsTheProgram) {
  ASSERT_TRUE(OnPath("lame")) << "the lame encoder is not installed";
  ScopedTemp temp;
  TempDir out;
  auto form = Open();
  ASSERT_NE(form->Engine(), nullptr) << "no speech engine could be opened";
  form->Files().Append(FixturesDir() + "/decks/b01-two-textboxes.pptx");
  Control<QLineEdit>(*form, "Text1")->setText(QString::fromStdString(out.path()));
  std::vector<int> ended;
  // The hook takes the place of ending the process and records the status instead.
  form->SetProgramEnd([&](int status) { ended.push_back(status); });
  // Closing while idle does not call the hook.
  form->close();  // not running: closes normally
  EXPECT_TRUE(ended.empty());
  // The queued close runs only when the event loop next processes events, which happens in
  // WaitForRun after the click, so it arrives during the run and the hook receives status 0.
  QMetaObject::invokeMethod(form.get(), [&] { form->close(); }, Qt::QueuedConnection);
  Control<QPushButton>(*form, "PushButton1")->click();
  WaitForRun(*form);
  EXPECT_EQ(ended, std::vector<int>{0});
}

// A test whose predicate fails counts as true and enters the block it
// guards, also where that block is the "not" case of the condition.
struct GuardedBlockRun {
  // Filled from the messages the case's run showed.
  std::vector<int> reported;  // steps of the "Application Error" reports, in order
  bool block_ran = false;
};

// Steps named in the "Application Error" texts of `texts`.
std::vector<int> ReportedSteps(const std::vector<std::string>& texts) {
  std::vector<int> steps;
  for (const std::string& text : texts) {
    const auto at = text.find(" at line ");
    if (at != std::string::npos) steps.push_back(std::stoi(text.substr(at + 9)));
  }
  return steps;
}

// The start button's run over one deck, with the given user interface.
void RunOneDeck(talvorin::testing::FakeUi& ui, const std::string& out, SpeechEngine* engine) {
  // The deck lives in a temp folder removed when the function returns, after the run has finished.
  TempDir in;
  const std::string deck = in / "deck.pptx";
  talvorin::testing::WriteTextPresentation(deck, {"Hello there."});
  ChildRegistry children;
  const RunChoices choices = talvorin::testing::OutputChoices(out, SpeechSettings{100, 10, 0});
  // The run's notices as the interface's boxes, its steps through its hook.
  struct Shown : RunListener {
    explicit Shown(talvorin::testing::FakeUi& shown) : ui(shown) {}
    void Notice(const RunNotice& notice) override { ui.Notify(notice); }
    talvorin::testing::FakeUi& ui;
  } shown(ui);
  ConversionRun run(shown, {deck}, talvorin::testing::Borrowed(engine), choices, children);
  // Each step reaches the ui's step hook before it starts, which lets a test throw at a chosen
  // step.
  run.OnStep([&ui](std::string_view location, int step) { ui.StepStarting(location, step); });
  // Run returns only when the run is over.
  run.Run();
}

// RunOneDeck, with the check at run step `failing` throwing: the steps that
// started and the steps the messages reported.
struct FailingCheckRun {
  // Every step entered, in order, from any location; the failing step is included, as it is pushed
  // before the throw.
  std::vector<int> started;
  std::vector<int> reported;
  bool Started(int step) const {
    return std::find(started.begin(), started.end(), step) != started.end();
  }
};
// Only the given step in the start button's location throws; a step with the same number elsewhere
// passes.
FailingCheckRun RunWithFailingCheck(int failing, const std::string& out, SpeechEngine* engine) {
  ScopedTemp temp;
  talvorin::testing::FakeUi ui;
  FailingCheckRun result;
  ui.on_step = [&](std::string_view location, int step) {
    result.started.push_back(step);
    if (location == "Tessaly2021/08/31.Form1.PushButton1_Click" && step == failing) {
      throw std::runtime_error("The file system could not be asked");
    }
  };
  RunOneDeck(ui, out, engine);
  result.reported = ReportedSteps(ui.MessageTexts());
  return result;
}

// Each case makes one check throw and expects exactly one report naming that step, together with
// proof that its guarded block ran.
TEST(FailedTest, EntersTheBlockItGuards) {
  ASSERT_TRUE(OnPath("lame")) << "the lame encoder is not installed";
  const struct {
    const char* block;
    std::vector<int> reported;
    std::function<GuardedBlockRun()> run;
  } cases[] = {
      {"load step 132: a failure while filling the voice list ends the program",
       {132},
       [] {
         TempDir home;
         ScopedEnv home_env("HOME", home.path().c_str());
         ScopedTemp temp;
         MemorySettingsStore settings;
         ScriptedDialogs dialogs;
         bool thrown = false;
         dialogs.on_message = [&](const std::string& text) {
           // Only the first showing of the no-voices message throws, so the failure in filling the
           // list meets a second failure.
           if (text == kNoVoicesMessage && !thrown) {
             thrown = true;
             throw std::runtime_error("The message box could not be shown");
           }
         };
         MainWindow form(settings, dialogs, home.path());
         form.SetSpeechEngineFactory([]() -> std::unique_ptr<SpeechEngine> {
           throw std::runtime_error("Cannot start the speech engine: no data folder");
         });
         const bool loaded = form.Load();
         // block_ran is true when Load failed, the path that ends the program.
         return GuardedBlockRun{ReportedSteps(dialogs.texts), !loaded};
       }},
      {"run step 136: a failed look for the extracted text skips the file",
       {136},
       [] {
         TempDir out;
         // No engine is needed, since the file is skipped at step 136 before step 140 starts.
         const FailingCheckRun run = RunWithFailingCheck(136, out.path(), nullptr);
         return GuardedBlockRun{run.reported, !run.Started(140)};
       }},
      {"run step 166: a failed look for the chunk's WAV file skips the chunk",
       {166},
       [] {
         TempDir out;
         // A real espeak engine lets the run speak as far as the chunk's check.
         const std::unique_ptr<SpeechEngine> engine = OpenEspeakEngine();
         const FailingCheckRun run = RunWithFailingCheck(166, out.path(), engine.get());
         // Skipping the chunk means step 174 never starts and no deck.mp3 is written.
         return GuardedBlockRun{run.reported,
                                !run.Started(174) && !std::filesystem::exists(out / "deck.mp3")};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    // Each case builds its own temp folders and interface, so nothing carries over between cases.
    const GuardedBlockRun result = c.run();
    EXPECT_EQ(result.reported, c.reported);
    EXPECT_TRUE(result.block_ran);
  }
}

}  // namespace
}  // namespace talvorin::gui

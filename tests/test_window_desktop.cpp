// The window on a Linux desktop: the folder offered at first start, dialog
// texts and sizes, the pointer under real mouse moves, the one-line progress
// text and the window's size on small and dense screens.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/gui/main_window.h"
#include "app/gui/qt_settings_store.h"
#include "app/gui/window_dialogs.h"
#include "app/gui/window_scale.h"
#include "filelist/add_folder.h"
#include "support/test_paths.h"
#include "support/window_support.h"
#include "util/files.h"

namespace talvorin::gui {
namespace {

using testing::Control;
using testing::ScriptedDialogs;
using testing::WaitForRun;
using talvorin::testing::ScopedEnv;
using talvorin::testing::ScopedTemp;
using talvorin::testing::TempDir;

// A private home without a desktop folder, settings file and program folder.
class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest()
      : home_env_("HOME", home_.path().c_str()),
        config_env_("XDG_CONFIG_HOME", (home_ / "config").c_str()) {}

  std::unique_ptr<MainWindow> Open() {
    store_ = std::make_unique<QtSettingsStore>(home_ / "settings.ini");
    auto form = std::make_unique<MainWindow>(*store_, dialogs_, home_.path());
    EXPECT_TRUE(form->Load());
    return form;
  }

  ScopedTemp temp_;
  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  std::unique_ptr<QtSettingsStore> store_;
  ScriptedDialogs dialogs_;
};

TEST_F(DesktopTest, FirstStartWithoutADesktopFolderOffersTheHomeFolder) {
  auto form = Open();
  const std::string offered = Control<QLineEdit>(*form, "Text1")->text().toStdString();
  EXPECT_EQ(offered, home_.path() + "/");
  EXPECT_TRUE(IsFolder(offered));
  // The start button finds the folder; only the empty list is refused.
  form->Files().Clear();
  Control<QPushButton>(*form, "PushButton1")->click();
  WaitForRun(*form);
  EXPECT_EQ(dialogs_.texts, std::vector<std::string>{"No files added."});
}

TEST(DialogTextTest, EveryLineBreakConventionBecomesALineBreak) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"one line", "one line"},
      {"a\r\nb", "a\nb"},
      {"a\r\rb", "a\n\nb"},
      {"a\rb\r", "a\nb\n"},
      {"a\nb", "a\nb"},
      {"a\r\n\r\nb", "a\n\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DialogText(c.text).toStdString(), c.shown);
  }
}

// The folder scan's prompt separates its two lines with lone CRs; the label
// must show them as three lines, not one.
TEST(InputBoxTest, LoneCarriageReturnsInTheLabelBreakTheLine) {
  const std::unique_ptr<QInputDialog> box =
      MakeInputBox(nullptr, kExtensionPrompt, "Talvorin", kDefaultExtension);
  box->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  QLabel* label = nullptr;
  for (QLabel* l : box->findChildren<QLabel*>()) {
    if (l->text().startsWith(QStringLiteral("Enter file extension"))) label = l;
  }
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(),
            "Enter file extension to load:\n\n(* for all files, txt for all txt files, doc for "
            "all doc files, etc.)");
  EXPECT_GE(label->height(), 3 * label->fontMetrics().lineSpacing() - 2);
  EXPECT_EQ(box->textValue().toStdString(), kDefaultExtension);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Talvorin"));
}

// Short messages such as "Done." still leave room for the caption and the
// title bar's buttons.
TEST(MessageBoxTest, ShortMessagesAreWideEnoughForTheirCaption) {
  for (const char* text : {"Done.", "No files added."}) {
    SCOPED_TRACE(text);
    const std::unique_ptr<QMessageBox> box =
        MakeMessageBox(nullptr, text, Buttons::kOk, Icon::kNone, "Talvorin");
    box->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    const QFontMetrics metrics(box->font());
    EXPECT_GE(box->width(), metrics.horizontalAdvance(QStringLiteral("Talvorin")) + 120);
    EXPECT_GE(box->width(), 25 * metrics.averageCharWidth());
    EXPECT_EQ(box->text().toStdString(), text);
  }
  // A long caption makes the box wider still.
  const std::string caption(60, 'W');
  const std::unique_ptr<QMessageBox> box =
      MakeMessageBox(nullptr, "Done.", Buttons::kOk, Icon::kNone, caption);
  box->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  EXPECT_GT(box->width(), QFontMetrics(box->font()).horizontalAdvance(QString::fromStdString(caption)));
}

// Real mouse moves, delivered by the window system as a user's are: each
// lands on the control under it and, unless that control keeps it, goes on
// to its frame and the window.
class PointerTest : public DesktopTest {
 protected:
  std::unique_ptr<MainWindow> Shown() {
    auto form = Open();
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The pointer may be left over a button by the test before.
    MoveTo(*form, kBackground, 7980, 3000);
    EXPECT_EQ(form->MousePointer(), kPointerDefault);
    return form;
  }
  // Moves to the point (window twips) and checks that it lands on the
  // control playing `role`, or on the window's own background.
  static void MoveTo(MainWindow& form, std::optional<Role> role, int x, int y) {
    const QPoint at(form.Px(x), form.Px(y));
    const QWidget* under = form.childAt(at);
    EXPECT_EQ(under != nullptr ? under->objectName().toStdString() : "Form1",
              role ? std::string(ControlName(*role)) : "Form1");
    QTest::mouseMove(&form, at);
  }
  static constexpr std::optional<Role> kBackground = std::nullopt;
};

TEST_F(PointerTest, HandOverThePushButtonsDefaultOverFramesAndTheWindow) {
  auto form = Shown();
  const struct {
    std::optional<Role> over;  // the control under the point
    int x, y;                  // window twips
    int pointer;               // afterwards
  } moves[] = {
      {Role::kAddFilesButton, 2040, 5360, kPointerCustom},
      {Role::kVoiceFrame, 15740, 3090, kPointerDefault},
      {Role::kBrowseOutputFolderButton, 14820, 4222, kPointerCustom},  // two frames deep
      {Role::kOutputFolderBox, 11595, 4222, kPointerDefault},
      {Role::kRefreshVoicesButton, 13320, 2842, kPointerCustom},
      {kBackground, 7980, 3000, kPointerDefault},
      {Role::kTestSpeedButton, 14880, 1642, kPointerDefault},
      {Role::kMultitaskingButton, 15660, 5885, kPointerCustom},
      {Role::kSpeedFrame, 8300, 2200, kPointerDefault},
      {Role::kStartButton, 11940, 5360, kPointerCustom},
      {Role::kSampleFilesButton, 6000, 5880, kPointerCustom},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.over ? ControlName(*m.over) : "the window's background");
    MoveTo(*form, m.over, m.x, m.y);
    EXPECT_EQ(form->MousePointer(), m.pointer);
  }
  // "Test Speed" leaves the pointer as it was, also when a move over it would
  // reach its frame.
  MoveTo(*form, Role::kTestSpeedButton, 14880, 1642);
  form->SetMousePointer(kPointerCustom);
  MoveTo(*form, Role::kTestSpeedButton, 14700, 1600);
  EXPECT_EQ(form->MousePointer(), kPointerCustom);
}

// The session's busy flag alone decides: the pointer is not asked.
TEST_F(PointerTest, WhileBusyMovesChangeNothing) {
  auto form = Shown();
  std::optional<BusyHold> busy = form->HoldBusy();
  MoveTo(*form, Role::kAddFilesButton, 2040, 5360);
  EXPECT_EQ(form->MousePointer(), kPointerDefault);
  form->SetMousePointer(kPointerHourglass);
  MoveTo(*form, Role::kStartButton, 11940, 5360);
  MoveTo(*form, Role::kSaveOptionFrame, 8200, 4900);
  EXPECT_EQ(form->MousePointer(), kPointerHourglass);
  busy.reset();
  MoveTo(*form, Role::kStartButton, 11940, 5360);
  EXPECT_EQ(form->MousePointer(), kPointerCustom);
}

TEST_F(PointerTest, AFolderScanIsBusyToo) {
  auto form = Shown();
  MoveTo(*form, Role::kVoiceFrame, 15740, 3090);
  dialogs_.input_answer = "pptx";
  dialogs_.folder_answer = "";  // cancelled: nothing is scanned
  std::vector<int> pointers;
  dialogs_.on_browse = [&] {
    MoveTo(*form, Role::kAddFilesButton, 2040, 5360);
    pointers.push_back(form->MousePointer());
  };
  Control<QPushButton>(*form, Role::kAddFolderButton)->click();
  EXPECT_EQ(pointers, std::vector<int>{kPointerDefault});
  MoveTo(*form, Role::kAddFilesButton, 2100, 5300);
  EXPECT_EQ(form->MousePointer(), kPointerCustom);
}

// The modal dialog keeps the window's moves from it: a hand left set would
// show over the whole window while it is open.
TEST_F(PointerTest, NoHandOverTheWindowWhileAModalDialogIsOpen) {
  auto form = Shown();
  std::vector<int> pointers;
  std::vector<Qt::CursorShape> cursors;
  dialogs_.on_message = [&](const std::string&) {
    pointers.push_back(form->MousePointer());
    cursors.push_back(form->cursor().shape());
  };
  dialogs_.on_browse = [&] { dialogs_.on_message(""); };
  MoveTo(*form, Role::kMultitaskingButton, 15660, 5885);
  ASSERT_EQ(form->MousePointer(), kPointerCustom);
  QTest::mouseClick(Control<QPushButton>(*form, Role::kMultitaskingButton), Qt::LeftButton);
  MoveTo(*form, Role::kBrowseOutputFolderButton, 14820, 4222);
  ASSERT_EQ(form->MousePointer(), kPointerCustom);
  QTest::mouseClick(Control<QPushButton>(*form, Role::kBrowseOutputFolderButton), Qt::LeftButton);
  EXPECT_EQ(pointers, (std::vector<int>{kPointerDefault, kPointerDefault}));
  EXPECT_EQ(cursors, (std::vector<Qt::CursorShape>{Qt::ArrowCursor, Qt::ArrowCursor}));
}

// A long file name used to wrap the text inside the bar and cut it at top
// and bottom, the counter lost with it.
TEST_F(DesktopTest, ProgressTextIsDrawnOnOneLineWithTheCounterVisible) {
  auto form = Open();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  auto* bar = Control<TextProgressBar>(*form, Role::kProgressBar);
  EXPECT_EQ(bar->ShownText(), QStringLiteral("Progress Bar"));
  const std::string text = "Processing: Annual report " + std::string(60, 'x') +
                           " final.pptx.. please wait patiently.. please do not click on "
                           "anything..1234";
  form->SetProgressText(text);
  EXPECT_EQ(form->ProgressText(), text);  // the port reads the whole text back
  const QString shown = bar->ShownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Processing: Annual repor"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("\u2026x final.pptx.. please"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("1234"))) << shown.toStdString();
  EXPECT_LE(bar->fontMetrics().horizontalAdvance(shown), bar->contentsRect().width());
  EXPECT_GE(bar->height(), bar->fontMetrics().height());
  // Drawing it raises no wrap: the bar paints the shortened text.
  EXPECT_FALSE(bar->grab().isNull());
}

// Pixels per twip: at 96 DPI the window is 1,064 pixels wide; at 120 DPI it
// would be 1,330, wider than a 1,280-pixel screen.
TEST(WindowScaleTest, FollowsTheResolutionUpToTheAvailableScreen) {
  const struct {
    const char* what;
    double dpi;
    QSize available;
    int width;  // of the client area, in pixels
  } cases[] = {
      {"96 DPI on a desktop screen", 96, {1920, 1050}, 1064},
      {"120 DPI on a desktop screen", 120, {1920, 1050}, 1330},
      {"120 DPI on a 1,280-pixel screen", 120, {1280, 994}, 1264},
      {"144 DPI on a 4K screen", 144, {3840, 2100}, 1596},
      {"96 DPI on a netbook", 96, {1024, 576}, 1008},
      {"a short, wide screen: the height decides", 120, {1920, 400}, 836},
      {"no screen size known", 120, {}, 1330},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double scale = WindowScale(c.dpi, c.available);
    EXPECT_EQ(qRound(kWindowWidthTwips * scale), c.width);
    if (!c.available.isEmpty()) {
      EXPECT_LE(qRound(kWindowWidthTwips * scale), c.available.width());
      EXPECT_LE(qRound(kWindowHeightTwips * scale), c.available.height());
    }
    // The proportions stay.
    EXPECT_NEAR(kWindowWidthTwips * scale / (kWindowHeightTwips * scale), 15960.0 / 6720.0, 1e-9);
  }
}

TEST_F(DesktopTest, TheWindowFitsItsScreen) {
  auto form = Open();
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(form->size(), QSize(form->Px(kWindowWidthTwips), form->Px(kWindowHeightTwips)));
  EXPECT_LE(form->width(), screen->availableGeometry().width());
  EXPECT_LE(form->height(), screen->availableGeometry().height());
  // The test screen has room: the window is drawn at its resolution.
  EXPECT_EQ(form->Px(1440), qRound(screen->logicalDotsPerInchX()));
}

}  // namespace
}  // namespace talvorin::gui

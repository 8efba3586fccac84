// The window on a Linux desktop: the folder offered at first start, dialog
// texts and sizes, the pointer under real mouse moves, the one-line progress
// text and the window's size on small and dense screens.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/gui/form1.h"
#include "app/gui/qt_settings_store.h"
#include "app/gui/window_dialogs.h"
#include "filelist/add_folder.h"
#include "support/test_paths.h"
#include "support/window_support.h"
#include "util/files.h"

namespace talvorin::gui {
namespace {

using testing::Control;
using testing::ScriptedDialogs;
using talvorin::testing::ScopedEnv;
using talvorin::testing::ScopedTemp;
using talvorin::testing::TempDir;

// A private home without a desktop folder, settings file and program folder.
class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest()
      : home_env_("HOME", home_.path().c_str()),
        config_env_("XDG_CONFIG_HOME", (home_ / "config").c_str()) {}

  std::unique_ptr<Form1> Open() {
    store_ = std::make_unique<QtSettingsStore>(home_ / "settings.ini");
    auto form = std::make_unique<Form1>(*store_, dialogs_, home_.path());
    EXPECT_TRUE(form->Form_Load());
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

}  // namespace
}  // namespace talvorin::gui

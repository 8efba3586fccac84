// The file list in the main window under the offscreen platform: removal
// and clearing by mouse and key, reordering by dragging, the add-files,
// add-folder and sample buttons, and drops on the list.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "app/gui/gui_main.h"
#include "app/gui/main_window.h"
#include "app/gui/qt_settings_store.h"
#include "app/gui/window_dialogs.h"
#include "speech/speech_engine.h"
#include "support/test_paths.h"
#include "support/window_support.h"
#include "util/error.h"
#include "util/scope_guard.h"

namespace talvorin::gui {
namespace {

using testing::ScriptedDialogs;
using testing::Control;
using testing::Shown;
using testing::WaitForRun;

namespace fs = std::filesystem;
using talvorin::testing::OnPath;
using talvorin::testing::ReadFile;
using talvorin::testing::ScopedEnv;
using talvorin::testing::ScopedTemp;
using talvorin::testing::TempDir;
using talvorin::testing::WriteFile;
using Entries = std::vector<std::string>;



// Stands in where no real speech engine opens: one voice that cannot speak.
class MuteEngine : public SpeechEngine {
 public:
  // Returns a reference to the one-entry member list, so it stays valid for as long as this engine
  // lives and the window always has a single voice to offer.
  const std::vector<VoiceInfo>& Voices() const override { return voices_; }
  // Every conversion fails at its first speech call, so a run with this engine writes no audio.
  void SpeakToWav(std::string_view, const std::string&, const SpeechSettings&) override {
    throw SpeakingError("Cannot speak: no speech engine", false);
  }
  // Speaking aloud fails the same way, so a speed test with this engine makes no sound either.
  void SpeakAloud(std::string_view, const SpeechSettings&) override {
    throw SpeakingError("Cannot speak: no speech engine", false);
  }

 private:
  std::vector<VoiceInfo> voices_{{"mute", "Mute"}};
};

// Records the input boxes' titles too.
class Dialogs : public ScriptedDialogs {
 public:
  // The title is recorded before the base class gives its scripted answer, so input_titles lists
  // the titles in the order the boxes were asked for, alongside the defaults the base class keeps.
  std::string InputBox(QWidget* owner, const std::string& prompt, const std::string& title,
                       const std::string& default_answer) override {
    input_titles.push_back(title);
    return ScriptedDialogs::InputBox(owner, prompt, title, default_answer);
  }
  // One entry per input box shown; two clicks on the add-folder button give two entries.
  Entries input_titles;
};

// A private home, work folder, settings file and program folder.
class FileListWindowTest : public ::testing::Test {
 protected:
  // Members start in declaration order: home_ exists before HOME and XDG_CONFIG_HOME point into
  // it. They end in reverse order, so both variables are restored before the folder goes.
  FileListWindowTest()
      : home_env_("HOME", home_.path().c_str()),
        config_env_("XDG_CONFIG_HOME", (home_ / "config").c_str()) {
    // This home has a Desktop folder, unlike the desktop tests' home.
    fs::create_directories(home_ / "Desktop");
  }

  // A loaded and shown window. Its speech engine is a mute stand-in unless
  // `real_engine`; then nullptr when the real engine gives no voices.
  std::unique_ptr<MainWindow> Open(const std::string& program_folder = "", bool real_engine = false) {
    // A fresh store over the same settings.ini is made on each Open, so a second Open in one test
    // reads what the first wrote; the sample test relies on this.
    store_ = std::make_unique<QtSettingsStore>(home_ / "settings.ini");
    // With no program folder given, the home doubles as the program folder.
    auto form = std::make_unique<MainWindow>(*store_, dialogs_,
                                        program_folder.empty() ? home_.path() : program_folder);
    // The factory is set before Load, the step where the engine is made; the ended window below
    // shows a throwing factory making the load fail.
    if (!real_engine) {
      form->SetSpeechEngineFactory(
          []() -> std::unique_ptr<SpeechEngine> { return std::make_unique<MuteEngine>(); });
    }
    const bool loaded = form->Load();
    // With the real engine, a failed load or a missing engine gives nullptr rather than failures,
    // so the caller can report that no engine opened. With the mute engine, a failed load fails
    // the test and prints the dialog texts.
    if (real_engine && (!loaded || form->Engine() == nullptr)) return nullptr;
    EXPECT_TRUE(loaded) << ::testing::PrintToString(dialogs_.texts);
    // Placed at the origin and waited on until exposed, so row rectangles and viewport points used
    // by the mouse helpers are real.
    form->move(0, 0);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
  }

  // Reads column 0 of each top-level row, top to bottom: what the list shows, not what Files()
  // holds.
  static Entries Rows(const MainWindow& form) {
    Entries rows;
    for (int i = 0; i < Control<QTreeWidget>(form, "ListView1")->topLevelItemCount(); ++i) {
      rows.push_back(Control<QTreeWidget>(form, "ListView1")->topLevelItem(i)->text(0).toStdString());
    }
    return rows;
  }
  static void Fill(MainWindow& form, const Entries& entries) {
    for (const auto& e : entries) form.Files().Append(e);
  }
  // Rows are 1-based here: row 1 is topLevelItem(0). The point is in viewport coordinates, which
  // is why clicks go to the viewport, not the tree.
  static QPoint RowCentre(const MainWindow& form, int row) {
    return Control<QTreeWidget>(form, "ListView1")->visualItemRect(Control<QTreeWidget>(form, "ListView1")->topLevelItem(row - 1)).center();
  }
  static QWidget* Viewport(const MainWindow& form) { return Control<QTreeWidget>(form, "ListView1")->viewport(); }
  static void ClickRow(const MainWindow& form, int row) {
    QTest::mouseClick(Viewport(form), Qt::LeftButton, {}, RowCentre(form, row));
  }

  TempDir home_;
  ScopedTemp temp_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  std::unique_ptr<QtSettingsStore> store_;
  Dialogs dialogs_;
};

TEST_F(FileListWindowTest, DeleteKeyAndDoubleClickRemoveTheSelectedEntryOtherKeysDoNot) {
  auto form = Open();
  // The point (20, 20) has no row under it, as the list is empty; neither this nor Delete may do
  // anything or show a message.
  QTest::mouseDClick(Viewport(*form), Qt::LeftButton, {}, QPoint(20, 20));  // empty list
  QTest::keyClick(Control<QTreeWidget>(*form, "ListView1"), Qt::Key_Delete);
  Fill(*form, {"/d/a.pptx", "/d/b.pptx", "/d/c.pptx", "/d/d.pptx"});
  ClickRow(*form, 2);
  // Only Delete removes: these three keys leave all four rows with row 2 selected.
  for (auto key : {Qt::Key_Backspace, Qt::Key_Space, Qt::Key_Insert}) {
    QTest::keyClick(Control<QTreeWidget>(*form, "ListView1"), key);
  }
  EXPECT_EQ(Rows(*form), (Entries{"/d/a.pptx", "/d/b.pptx", "/d/c.pptx", "/d/d.pptx"}));
  // Row 2, "/d/b.pptx", was selected by the click above, so it is the one removed.
  QTest::keyClick(Control<QTreeWidget>(*form, "ListView1"), Qt::Key_Delete);
  EXPECT_EQ(Rows(*form), (Entries{"/d/a.pptx", "/d/c.pptx", "/d/d.pptx"}));
  // A double-click: the first click selects, the second removes.
  ClickRow(*form, 3);
  // After the removal, row 3 is "/d/d.pptx"; the double-click removes it and leaves two rows.
  QTest::mouseDClick(Viewport(*form), Qt::LeftButton, {}, RowCentre(*form, 3));
  EXPECT_EQ(Rows(*form), (Entries{"/d/a.pptx", "/d/c.pptx"}));
  EXPECT_TRUE(dialogs_.texts.empty());
}

TEST_F(FileListWindowTest, RemovalAndClearingRefusedUnderTheHourglass) {
  auto form = Open();
  Fill(*form, {"/d/a.pptx", "/d/b.pptx"});
  ClickRow(*form, 1);
  // Busy as during a run: the session's flag set, the hourglass showing.
  std::optional<BusyHold> busy = form->HoldBusy();
  form->SetMousePointer(kPointerHourglass);
  // Delete, a double-click and the clear button are each refused while busy.
  QTest::keyClick(Control<QTreeWidget>(*form, "ListView1"), Qt::Key_Delete);
  QTest::mouseDClick(Viewport(*form), Qt::LeftButton, {}, RowCentre(*form, 1));
  Control<QPushButton>(*form, "PushButton2")->click();
  EXPECT_EQ(Rows(*form), (Entries{"/d/a.pptx", "/d/b.pptx"}));
  QTest::mouseMove(Viewport(*form), RowCentre(*form, 2));
  EXPECT_EQ(form->MousePointer(), kPointerHourglass);  // moving over the list keeps it
  // Dragging is not refused, and the hourglass stays.
  QTest::mousePress(Viewport(*form), Qt::LeftButton, {}, RowCentre(*form, 1));
  QTest::mouseMove(Viewport(*form), RowCentre(*form, 2));
  QTest::mouseRelease(Viewport(*form), Qt::LeftButton, {}, RowCentre(*form, 2));
  EXPECT_EQ(Rows(*form), (Entries{"/d/b.pptx", "/d/a.pptx"}));
  EXPECT_EQ(form->MousePointer(), kPointerHourglass);

  // Releasing the hold and setting the custom pointer shows that a move over the list returns it
  // to the default once idle.
  busy.reset();
  form->SetMousePointer(kPointerCustom);
  QTest::mouseMove(Viewport(*form), RowCentre(*form, 1));
  EXPECT_EQ(form->MousePointer(), kPointerDefault);
  QTest::mouseClick(Control<QPushButton>(*form, "PushButton2"), Qt::LeftButton);
  EXPECT_TRUE(Rows(*form).empty());
  EXPECT_TRUE(dialogs_.texts.empty());
}

TEST_F(FileListWindowTest, DraggingTheThirdEntryUpMovesItToTheTop) {
  TempDir program;
  // With drag.ico in the program folder, pressing on a row shows a bitmap cursor.
  fs::copy_file(std::string(TALVORIN_SOURCE_DIR) + "/resources/drag.ico", program / "drag.ico");
  auto form = Open(program.path());
  Fill(*form, {"A", "B", "C", "D"});
  QWidget* viewport = Viewport(*form);
  QTest::mousePress(viewport, Qt::LeftButton, {}, RowCentre(*form, 3));
  EXPECT_EQ(viewport->cursor().shape(), Qt::BitmapCursor);
  // The reorder happens during the move, not on release: "C" already sits above "B" here.
  QTest::mouseMove(viewport, RowCentre(*form, 2));
  EXPECT_EQ(Rows(*form), (Entries{"A", "C", "B", "D"}));
  QTest::mouseMove(viewport, RowCentre(*form, 1));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, RowCentre(*form, 1));
  // Released over row 1, "C" is on top, is the current item, and the arrow cursor is back.
  EXPECT_EQ(Rows(*form), (Entries{"C", "A", "B", "D"}));
  EXPECT_EQ(Control<QTreeWidget>(*form, "ListView1")->currentItem(), Control<QTreeWidget>(*form, "ListView1")->topLevelItem(0));
  EXPECT_EQ(viewport->cursor().shape(), Qt::ArrowCursor);
  // Released: moving on changes nothing.
  QTest::mouseMove(viewport, RowCentre(*form, 4));
  EXPECT_EQ(Rows(*form), (Entries{"C", "A", "B", "D"}));
  // After the release no reorder is pending, so further moves leave the order alone.
  EXPECT_FALSE(form->ReorderArmed());
}

// Carrying "/d/x.pptx" onto a row with the same text leaves the order as it was.
TEST_F(FileListWindowTest, DraggingOverADuplicateChangesNothingAndWorksWithoutTheCursorFile) {
  auto form = Open();  // no drag.ico in the program folder
  Fill(*form, {"/d/x.pptx", "/d/y.pptx", "/d/x.pptx"});
  QWidget* viewport = Viewport(*form);
  const Qt::CursorShape before = viewport->cursor().shape();
  QTest::mousePress(viewport, Qt::LeftButton, {}, RowCentre(*form, 1));
  // Without drag.ico the press leaves the cursor shape unchanged rather than failing.
  EXPECT_EQ(viewport->cursor().shape(), before);
  QTest::mouseMove(viewport, RowCentre(*form, 3));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, RowCentre(*form, 3));
  EXPECT_EQ(Rows(*form), (Entries{"/d/x.pptx", "/d/y.pptx", "/d/x.pptx"}));
  // The carried entry removed meanwhile: nothing moves.
  QTest::mousePress(viewport, Qt::LeftButton, {}, RowCentre(*form, 2));
  // Remove takes a 1-based row too: "/d/y.pptx", row 2, is the one gone.
  form->Files().Remove(2);
  QTest::mouseMove(viewport, RowCentre(*form, 1));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, RowCentre(*form, 1));
  // The carried entry no longer exists, so the release over row 1 moves nothing.
  EXPECT_EQ(Rows(*form), (Entries{"/d/x.pptx", "/d/x.pptx"}));
}

// A drop of `data` on the list; returns whether the drag was accepted.
bool DragAndDrop(MainWindow& form, QMimeData& data) {
  QWidget* viewport = Control<QTreeWidget>(form, "ListView1")->viewport();
  const QPoint at(30, 30);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  // An enter event can be accepted and still carry the ignore action; both must pass for the drag
  // to count as accepted.
  const bool accepted = enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  return accepted;
}

// "Open with" from a file manager (`talvorin FILE...`): the window's load
// sequence, then the files in its list as a drop adds them (a relative path
// from the current folder, a folder with its tree, a missing path left out);
// a load that ends the program shows nothing and adds nothing.
TEST_F(FileListWindowTest, StartedWithFilesShowsThemInItsList) {
  TempDir given;
  WriteFile(given / "a.pptx", "x");
  WriteFile(given / "b.ppt", "x");
  fs::create_directories(given / "folder/sub");
  WriteFile(given / "folder/sub/c.odp", "x");
  const fs::path before = fs::current_path();
  // Working inside given makes the relative "b.ppt" resolve there; the guard restores the old
  // folder when the scope ends, also after an ASSERT returns early.
  fs::current_path(given.path());
  const ScopeGuard back([&before] { fs::current_path(before); });
  // An absolute file, a relative file, a missing path and a folder with one file two levels down.
  const std::vector<std::string> files{given / "a.pptx", "b.ppt", given / "missing.pptx",
                                       given / "folder"};
  store_ = std::make_unique<QtSettingsStore>(home_ / "settings.ini");
  const auto mute = []() -> std::unique_ptr<SpeechEngine> { return std::make_unique<MuteEngine>(); };

  MainWindow form(*store_, dialogs_, home_.path());
  form.SetSpeechEngineFactory(mute);
  ASSERT_TRUE(ShowWindow(form, files)) << ::testing::PrintToString(dialogs_.texts);
  EXPECT_TRUE(form.isVisible());
  // The relative name is shown as an absolute path, the folder's file appears in its place, and
  // the missing path is left out.
  EXPECT_EQ(Rows(form), (Entries{given / "a.pptx", given / "b.ppt", given / "folder/sub/c.odp"}));
  EXPECT_TRUE(dialogs_.texts.empty());

  // A second window on the same store and dialogs, whose factory throws: the load ends the
  // program, so ShowWindow is false, nothing is shown and the list stays empty.
  MainWindow ended(*store_, dialogs_, home_.path());
  ended.SetSpeechEngineFactory(
      []() -> std::unique_ptr<SpeechEngine> { throw Error("Cannot start the speech engine"); });
  EXPECT_FALSE(ShowWindow(ended, files));
  EXPECT_FALSE(ended.isVisible());
  EXPECT_EQ(ended.Files().Count(), 0);
}

// Without a display the files are not for the window: the program says how
// to convert them instead, and exits with the usage status.
TEST(OpenWithoutDisplay, NamesTheConvertCommand) {
  // env -u clears every display variable so the binary finds no display; 2>&1 sends its messages
  // into the pipe. The quotes keep a binary path with spaces whole.
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                              talvorin::testing::TalvorinBinary() + "' deck.pptx 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Reads until fread returns 0, at end of output or on error.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  // WEXITSTATUS has meaning only after a normal exit; 2 is the usage status.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(out.find("no display"), std::string::npos) << out;
  EXPECT_NE(out.find("talvorin convert"), std::string::npos) << out;
  // The file argument must not be reported as an unknown command.
  EXPECT_EQ(out.find("unknown command"), std::string::npos) << out;
}

TEST_F(FileListWindowTest, DropOfTwoFoldersAndAFileAddsThemInOrder) {
  TempDir one;
  TempDir two;
  TempDir loose;
  fs::create_directories(one / "sub");
  WriteFile(one / "a.pptx", "x");
  // "~$a.pptx" inside a folder is left out of the scan, while "~$lock.pptx" dropped by itself
  // below is kept.
  WriteFile(one / "~$a.pptx", "x");
  WriteFile(one / "sub/b.txt", "x");
  WriteFile(two / "c.ppt", "x");
  WriteFile(loose / "~$lock.pptx", "x");
  auto form = Open();
  // Only the hourglass is set here, not the busy hold; the drop is still taken and the pointer
  // stays.
  form->SetMousePointer(kPointerHourglass);  // drops are taken while busy
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(one.path())),
                 QUrl::fromLocalFile(QString::fromStdString(loose / "~$lock.pptx")),
                 QUrl::fromLocalFile(QString::fromStdString(two.path())),
                 QUrl::fromLocalFile(QString::fromStdString(loose / "vanished.pptx"))});
  EXPECT_TRUE(DragAndDrop(*form, files));
  // Order follows the URLs: the first folder's own file before its subfolder's, then the loose
  // file, then the second folder; the vanished path is left out.
  EXPECT_EQ(Rows(*form), (Entries{one / "a.pptx", one / "sub/b.txt", loose / "~$lock.pptx",
                                  two / "c.ppt"}));
  EXPECT_EQ(form->MousePointer(), kPointerHourglass);

  // Plain text naming a file, and a URL that is not a local file, are both refused, and the count
  // stays at 4.
  QMimeData text;
  text.setText(QString::fromStdString(loose / "~$lock.pptx"));
  EXPECT_FALSE(DragAndDrop(*form, text));
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.org/deck.pptx"))});
  EXPECT_FALSE(DragAndDrop(*form, web));
  EXPECT_EQ(form->Files().Count(), 4);
  EXPECT_TRUE(dialogs_.texts.empty());
}

TEST_F(FileListWindowTest, AddFilesButtonAppendsThePickedFilesOrSaysTooMany) {
  auto form = Open();
  dialogs_.picked = {"/d/b.pptx", "/d/a.pptx"};
  // Both a real mouse click and click() add the picked files in the order picked, duplicates
  // included.
  QTest::mouseClick(Control<QPushButton>(*form, "PushButton3"), Qt::LeftButton);
  dialogs_.picked = {"/d/b.pptx"};
  Control<QPushButton>(*form, "PushButton3")->click();
  EXPECT_EQ(Rows(*form), (Entries{"/d/b.pptx", "/d/a.pptx", "/d/b.pptx"}));
  // Two thousand names of 38 characters each are refused as a whole: the count stays at 3 and one
  // message is shown.
  dialogs_.picked.assign(2000, "/d/" + std::string(30, 'n') + ".pptx");
  Control<QPushButton>(*form, "PushButton3")->click();
  EXPECT_EQ(form->Files().Count(), 3);
  EXPECT_EQ(dialogs_.texts, (Entries{"You've selected too many files to add.\r\rPlease try "
                                     "adding via the \"Add All\" button."}));
}

TEST_F(FileListWindowTest, AddFolderButtonScansAndRemembersExtensionAndFolder) {
  TempDir folder;
  fs::create_directories(folder / "sub");
  WriteFile(folder / "z.pptx", "x");
  WriteFile(folder / "sub/a.pptm", "x");
  WriteFile(folder / "notes.txt", "x");
  auto form = Open();
  dialogs_.input_answer = "ppt*";
  dialogs_.folder_answer = folder.path();
  // The hourglass shows while the tree is scanned, and the window's events
  // are handled meanwhile.
  std::vector<int> while_scanning;
  // A zero-delay timer fires only when events are handled, so the single recorded pointer shows
  // both the hourglass during the scan and event handling meanwhile.
  QTimer::singleShot(0, form.get(), [&] { while_scanning.push_back(form->MousePointer()); });
  Control<QPushButton>(*form, "PushButton4")->click();
  EXPECT_EQ(while_scanning, std::vector<int>{kPointerHourglass});
  // "ppt*" matches both presentation files but not notes.txt; the folder's own file comes before
  // the subfolder's.
  EXPECT_EQ(Rows(*form), (Entries{folder / "z.pptx", folder / "sub/a.pptm"}));
  EXPECT_EQ(form->MousePointer(), kPointerDefault);
  dialogs_.input_answer = "*";
  Control<QPushButton>(*form, "PushButton4")->click();
  // The "*" scan adds all three files again: 2 rows before, plus 3.
  EXPECT_EQ(form->Files().Count(), 2 + 3);
  // The second box offers the extension answered in the first.
  EXPECT_EQ(dialogs_.input_defaults, (Entries{"ppt*", "ppt*"}));
  EXPECT_EQ(dialogs_.input_titles, (Entries{form->ApplicationTitle(), form->ApplicationTitle()}));
  // A new store over the same file shows that the last extension and folder were written to disk.
  QtSettingsStore reread(home_ / "settings.ini");
  EXPECT_EQ(reread.ReadSetting("Extension", ""), "*");
  EXPECT_EQ(reread.ReadSetting("LastFolder", ""), folder.path());
}

TEST_F(FileListWindowTest, SampleButtonLoadsTheFilesRecordedAtTheFirstStartOnce) {
  TempDir program;
  fs::create_directories(program / "Samples");
  for (const char* name : {"One.pptx", "Two.pptx", "Three.pptx"}) {
    WriteFile(program / "Samples/" + name, "x");
  }
  {
    // The scope ends this window before the next Open replaces the store.
    auto first = Open(program.path());  // records the samples
  }
  WriteFile(program / "Samples/Later.pptx", "x");
  // "Later.pptx" is not loaded: the record made at first start is kept, not the folder's current
  // contents.
  auto form = Open(program.path());  // the record is kept
  // Scripted answers are used one per box, in order: no for the first click, yes for the second.
  dialogs_.answers = {Answer::kNo, Answer::kYes};
  Control<QPushButton>(*form, "PushButton5")->click();
  const Entries samples{program / "Samples/One.pptx", program / "Samples/Three.pptx",
                        program / "Samples/Two.pptx"};
  // The samples come in name order: One, Three, Two.
  EXPECT_EQ(Rows(*form), samples);
  Control<QPushButton>(*form, "PushButton5")->click();
  // The second click adds nothing again: the samples are loaded once, but the question is asked on
  // each click.
  EXPECT_EQ(Rows(*form), samples);
  ASSERT_EQ(dialogs_.shown.size(), 2u);
  for (const Shown& box : dialogs_.shown) {
    EXPECT_EQ(box.text,
              "Would you like this software to open the folder where these sample files are "
              "stored (so that you can view them before working with them)?");
    EXPECT_EQ(box.buttons, Buttons::kYesNo);
    EXPECT_EQ(box.icon, Icon::kNone);
    EXPECT_EQ(box.title, form->ApplicationTitle());
  }
  // Only the yes answer opens the folder, given with its trailing slash.
  EXPECT_EQ(dialogs_.opened, (Entries{program / "Samples/"}));
}

TEST_F(FileListWindowTest, NewUserConvertsTheSamplesToMp3) {
  // The test fails outright, rather than being skipped, when lame is missing.
  ASSERT_TRUE(OnPath("lame")) << "the lame encoder is not installed";
  TempDir program;
  TempDir out;
  fs::create_directories(program / "Samples");
  fs::copy_file(std::string(TALVORIN_SOURCE_DIR) + "/resources/Samples/Welcome to Talvorin.pptx",
                program / "Samples/Welcome to Talvorin.pptx");
  auto form = Open(program.path(), true);
  ASSERT_NE(form, nullptr) << "no speech engine could be opened";
  // Output goes to a private folder, written with a trailing slash like the folder offered at
  // first start.
  Control<QLineEdit>(*form, "Text1")->setText(QString::fromStdString(out.path() + "/"));
  Control<QPushButton>(*form, "PushButton5")->click();
  ASSERT_EQ(form->Files().Count(), 1);
  Control<QPushButton>(*form, "PushButton1")->click();
  WaitForRun(*form);
  // More than 1000 bytes shows real audio was encoded, and the last message is "Done.".
  const std::string bytes = ReadFile(out / "Welcome to Talvorin.mp3");
  EXPECT_GT(bytes.size(), 1000u);
  EXPECT_EQ(dialogs_.texts.back(), "Done.");
}

}  // namespace
}  // namespace talvorin::gui

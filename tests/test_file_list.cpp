// The file list's procedures: removing, clearing and reordering entries,
// the add-files and add-folder buttons, dropped paths and the sample files.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/folder_browser.h"
#include "session/output_location.h"
#include "core/settings_store.h"
#include "filelist/add_folder.h"
#include "filelist/adding_files.h"
#include "filelist/drop.h"
#include "filelist/list_view.h"
#include "filelist/sample_files.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeUi;
using testing::ScriptedPrompts;
using testing::TempDir;
using testing::WriteFile;
using Entries = std::vector<std::string>;

// Appends in the given order, so each list starts with exactly the entries a case names; an empty
// Entries leaves the list as it was.
void Fill(FileList& list, const Entries& entries) {
  for (const auto& e : entries) list.Append(e);
}

// --- Removing and clearing -------------------------------------------------

TEST(file_list, RemoveSelectedEntryOnlyWhenIdleAndSomethingIsSelected) {
  // The selected row is 1-based: selecting 2 in {a, b, c} removes "b". A selection of 0 means
  // nothing is selected, and 2 on a one-entry list points past the end; both leave the list
  // unchanged, as does a busy flag.
  const struct {
    const char* name;
    bool busy;
    Entries before;
    int selected;
    Entries after;
  } cases[] = {
      {"removes the selected", false, {"a", "b", "c"}, 2, {"a", "c"}},
      {"refused while busy", true, {"a", "b"}, 1, {"a", "b"}},
      {"empty list", false, {}, 0, {}},
      {"nothing selected", false, {"a"}, 0, {"a"}},
      {"selection gone", false, {"a"}, 2, {"a"}},
  };
  // Each case gets its own list, so an entry removed in one case cannot change the next.
  for (const auto& c : cases) {
    MemoryFileList list;
    Fill(list, c.before);
    RemoveSelectedEntry(list, c.busy, c.selected);
    EXPECT_EQ(list.Entries(), c.after) << c.name;
  }
}

// A refused clear and a clear of an already empty list both show nothing: the message list is
// still empty after all three calls.
TEST(file_list, ClearListRefusedWhileBusyOnly) {
  FakeUi ui;
  Fill(ui.files, {"a", "b"});
  ClearList(ui.files, ui, true);
  EXPECT_EQ(ui.files.Count(), 2);
  ClearList(ui.files, ui, false);
  EXPECT_EQ(ui.files.Count(), 0);
  ClearList(ui.files, ui, false);  // an empty list clears quietly
  EXPECT_TRUE(ui.messages.empty());
}

// --- Reordering --------------------------------------------------------------

// Rows over a memory list, recording selection and scrolling.
class Rows : public ReorderRows {
 public:
  // Rows are 1-based and reach the vector through at(row - 1), so a Move that read or wrote row 0
  // or a row past the end would throw instead of quietly touching the wrong text.
  explicit Rows(Entries entries) : entries(std::move(entries)) {}
  int RowCount() const override { return static_cast<int>(entries.size()); }
  std::string RowText(int row) const override { return entries.at(row - 1); }
  void SetRowText(int row, const std::string& text) override { entries.at(row - 1) = text; }
  // SelectRow keeps only the last row selected, while ScrollRowIntoView keeps every call in order,
  // so a test can tell no scrolling from scrolling twice.
  void SelectRow(int row) override { selected = row; }
  void ScrollRowIntoView(int row) override { scrolled.push_back(row); }

  // Left public so the tests can compare the texts, the selection and the scroll calls directly.
  Entries entries;
  int selected = 0;
  std::vector<int> scrolled;
};

// In the threshold cases below, y 304 or less scrolls up and 365 or more scrolls down, while 305
// to 364 do not scroll; 330 sits in that gap, so these tests see exchanges without any scrolling.
constexpr int kMidScreen = 330;  // between the scroll thresholds

// Press then ClickOnEntry(3) picks up row 3. Each Move onto another row exchanges the two texts,
// selects the new row and carries the entry along: row 3 to 2 gives A C B D, then 2 to 1 gives C A
// B D. After Release, moves change nothing.
TEST(file_list, DraggingTheThirdEntryUpOverTheSecondAndTheFirst) {
  Rows rows({"A", "B", "C", "D"});
  ListReorder reorder;
  reorder.Press();
  reorder.ClickOnEntry(3);
  EXPECT_TRUE(reorder.Move(rows, 3, kMidScreen) == false);  // over itself
  EXPECT_TRUE(reorder.Move(rows, 2, kMidScreen));
  EXPECT_EQ(rows.entries, (Entries{"A", "C", "B", "D"}));
  EXPECT_EQ(rows.selected, 2);
  EXPECT_TRUE(reorder.Move(rows, 1, kMidScreen));
  EXPECT_EQ(rows.entries, (Entries{"C", "A", "B", "D"}));
  EXPECT_EQ(rows.selected, 1);
  EXPECT_EQ(reorder.CarriedEntry(), 1);
  EXPECT_FALSE(reorder.HoverEntry().has_value());
  EXPECT_TRUE(rows.scrolled.empty());
  reorder.Release();
  EXPECT_FALSE(reorder.Move(rows, 4, kMidScreen));
  EXPECT_EQ(rows.entries, (Entries{"C", "A", "B", "D"}));
}

// Moving the carried row 1 straight to row 4 exchanges only those two (D B C A) instead of
// shifting B and C up. Row 0, the empty space below the rows, is ignored.
TEST(file_list, DraggingJumpsExchangeDirectlyAndDuplicatesStay) {
  ListReorder reorder;
  Rows jump({"A", "B", "C", "D"});
  reorder.Press();
  reorder.ClickOnEntry(1);
  reorder.Move(jump, 4, kMidScreen);
  EXPECT_EQ(jump.entries, (Entries{"D", "B", "C", "A"}));
  reorder.Move(jump, 0, kMidScreen);  // empty space below the rows
  EXPECT_EQ(jump.entries, (Entries{"D", "B", "C", "A"}));

  // The reorder is still pressed from the first half, so a new click is enough. Carrying an "X"
  // onto another "X" exchanges nothing: Move returns false, no row is selected, and the carried
  // entry stays 1.
  Rows twice({"X", "Y", "X"});
  reorder.ClickOnEntry(1);
  EXPECT_FALSE(reorder.Move(twice, 3, kMidScreen));
  EXPECT_EQ(twice.entries, (Entries{"X", "Y", "X"}));
  EXPECT_EQ(twice.selected, 0);
  EXPECT_EQ(reorder.CarriedEntry(), 1);
}

// Each case carries one row onto its neighbour at a screen height. After the exchange, a height at
// or below 304 scrolls the row above the hovered one into view (hover 3 scrolls 2), and 365 or
// more scrolls the row below (hover 3 scrolls 4). There is nothing to scroll above row 1 or below
// row 5.
TEST(file_list, DraggingScrollsAtTheScreenThresholdsOnlyAfterAnExchange) {
  const struct {
    int screen_y;
    int carried;
    int hover;
    std::vector<int> scrolled;
  } cases[] = {
      {304, 4, 3, {2}},  {0, 3, 2, {1}},  {304, 2, 1, {}},  // no row above the first
      {305, 4, 3, {}},   {364, 2, 3, {}}, {365, 2, 3, {4}},
      {900, 4, 5, {}},  // no row below the last
  };
  // A new list and reorder for each case, so no carried entry or scroll call is left over from the
  // case before.
  for (const auto& c : cases) {
    Rows rows({"1", "2", "3", "4", "5"});
    ListReorder reorder;
    reorder.Press();
    reorder.ClickOnEntry(c.carried);
    reorder.Move(rows, c.hover, c.screen_y);
    EXPECT_EQ(rows.scrolled, c.scrolled) << "y " << c.screen_y << " hover " << c.hover;
  }
  // The two rows hold the same text, so nothing is exchanged and the check expects no scroll
  // either.
  Rows same({"1", "1"});
  ListReorder reorder;
  reorder.Press();
  reorder.ClickOnEntry(1);
  reorder.Move(same, 2, 900);
  EXPECT_TRUE(same.scrolled.empty());
}

// Removals and insertions take a first and last row, both counted: carrying 3, removing row 1
// gives 2, and inserting rows 1 to 2 gives 2 + 2 = 4. Rows added after it leave it at 4, and
// removing row 4 forgets it, so later moves do nothing.
TEST(file_list, CarriedEntryFollowsRemovalsAndIsForgottenWhenRemoved) {
  ListReorder reorder;
  reorder.Press();
  reorder.ClickOnEntry(3);
  reorder.RowsRemoved(1, 1);
  EXPECT_EQ(reorder.CarriedEntry(), 2);
  reorder.RowsInserted(1, 2);
  EXPECT_EQ(reorder.CarriedEntry(), 4);
  reorder.RowsInserted(5, 5);  // appended after it
  EXPECT_EQ(reorder.CarriedEntry(), 4);
  reorder.RowsRemoved(4, 4);
  EXPECT_FALSE(reorder.CarriedEntry().has_value());
  Rows rows({"A", "B"});
  EXPECT_FALSE(reorder.Move(rows, 1, kMidScreen));
  // Cleared forgets a carried entry in the same way that removing its row does.
  reorder.ClickOnEntry(2);
  reorder.Cleared();
  EXPECT_FALSE(reorder.Move(rows, 1, kMidScreen));
  EXPECT_EQ(rows.entries, (Entries{"A", "B"}));
}

// --- Adding files --------------------------------------------------------------

class ScriptedFileDialog : public FileOpenDialog {
 public:
  // The request is recorded before any failure, so a test can still check the request when the
  // dialog throws. Picked names go through FileDialogResult, so the scripted dialog keeps the same
  // buffer limit as the real result.
  std::vector<std::string> ShowOpen(const FileOpenRequest& request) override {
    requests.push_back(request);
    if (fail_with) std::rethrow_exception(fail_with);
    return FileDialogResult(picked);
  }
  std::vector<FileOpenRequest> requests;
  std::vector<std::string> picked;
  std::exception_ptr fail_with;
};

// Full paths come back unchanged and in order, whether there are none, one, or several. Names in
// the root folder are also returned unchanged, with no doubled separator.
TEST(file_list, FileDialogResultJoinsTheFolderOfTheFirstWithEachName) {
  using Paths = std::vector<std::string>;
  EXPECT_EQ(FileDialogResult({}), Paths{});
  EXPECT_EQ(FileDialogResult({"/d/a.pptx"}), Paths{"/d/a.pptx"});
  EXPECT_EQ(FileDialogResult({"/d/a.pptx", "/d/b c.ppt"}), (Paths{"/d/a.pptx", "/d/b c.ppt"}));
  EXPECT_EQ(FileDialogResult({"/a.pptx", "/b.pptx"}), (Paths{"/a.pptx", "/b.pptx"}));
}

// Counting: folder "/d" is 2 characters, and each 9-character name with its separator is 10. With
// 2999 names that is 29992 characters, plus two closing codes, 29994. Six extra characters make
// exactly 30000, which fits; seven make 30001, which throws.
TEST(file_list, FileDialogResultMustFitTheBufferWithItsClosingCodes) {
  // folder "/d" (2) + names of 9 characters each with their separators.
  const auto picked = [](std::size_t count, std::size_t extra) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) paths.push_back("/d/" + std::string(9, 'n'));
    paths.back() += std::string(extra, 'x');
    return paths;
  };
  // 2 + 2999 * 10 = 29992 characters, plus two closing codes = 29994.
  EXPECT_NO_THROW(FileDialogResult(picked(2999, 6)));  // exactly 30000
  EXPECT_THROW(FileDialogResult(picked(2999, 7)), FileNameBufferTooSmall);
  // Characters, not bytes, are counted.
  std::string wide = "/";
  for (int i = 0; i < 29998; ++i) wide += "\u00e9";
  EXPECT_NO_THROW(FileDialogResult({wide}));
  EXPECT_THROW(FileDialogResult({wide + "\u00e9"}), FileNameBufferTooSmall);
}

// Each "label|pattern" pair becomes one entry: "Text|*.txt" gives "Text (*.txt)", and the
// all-files pair comes out with its pattern as "*".
TEST(file_list, NameFiltersOfTheClassicFilter) {
  EXPECT_EQ(NameFiltersOf(kAddFilesFilter),
            (Entries{"PowerPoint Files (*.ppt*)", "All Files (*)"}));
  EXPECT_EQ(NameFiltersOf("Text|*.txt"), (Entries{"Text (*.txt)"}));
}

// Every case starts with /d/c.pptx already listed, so the "three files" case shows it appended a
// second time. Each case also checks the single request: its empty file name, its flags, title and
// filter are passed exactly as written.
TEST(file_list, AddFilesAppendsPickedFilesInDialogOrder) {
  const struct {
    const char* name;
    std::vector<std::string> picked;
    Entries entries;
  } cases[] = {
      {"cancel", {}, {}},
      {"one file, unchanged", {"/d//odd name.pptx"}, {"/d//odd name.pptx"}},
      {"three files", {"/d/c.pptx", "/d/a.ppt", "/d/b.txt"}, {"/d/c.pptx", "/d/a.ppt", "/d/b.txt"}},
      {"root folder", {"/a.pptx", "/b.pptx"}, {"/a.pptx", "/b.pptx"}},
  };
  for (const auto& c : cases) {
    FakeUi ui;
    ui.files.Append("/d/c.pptx");  // already listed: no duplicate test
    ScriptedFileDialog dialog;
    dialog.picked = c.picked;
    AddFiles(ui.files, ui, dialog);
    Entries expected{"/d/c.pptx"};
    expected.insert(expected.end(), c.entries.begin(), c.entries.end());
    EXPECT_EQ(ui.files.Entries(), expected) << c.name;
    EXPECT_TRUE(ui.messages.empty()) << c.name;
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].file_name, "");
    EXPECT_EQ(dialog.requests[0].flags, 2621953);
    EXPECT_EQ(dialog.requests[0].title, "Add File(s) - Use Ctrl & Shift to select multiple files");
    EXPECT_EQ(dialog.requests[0].filter, "PowerPoint Files (*.ppt*)|*.ppt*|All Files (*.*)|*.*");
  }
}

// 3000 names of 20 characters each overflow the buffer: 2 + 3000 × 21 = 63002 characters. The user
// gets a plain message with an Ok button and no icon under the application's title, and nothing is
// added.
TEST(file_list, AddFilesTooManyNamesAndOtherFailures) {
  FakeUi ui;
  ScriptedFileDialog dialog;
  dialog.picked.assign(3000, "/d/" + std::string(20, 'n'));
  AddFiles(ui.files, ui, dialog);
  EXPECT_EQ(ui.files.Count(), 0);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" "
            "button.");
  EXPECT_EQ(ui.messages[0].buttons, Buttons::kOk);
  EXPECT_EQ(ui.messages[0].icon, Icon::kNone);
  EXPECT_EQ(ui.messages[0].title, ui.ApplicationTitle());

  // Any other failure of the dialog goes to the Application Error report, naming the click
  // procedure and step 108, and again nothing is added.
  FakeUi other;
  dialog.fail_with = std::make_exception_ptr(std::runtime_error("dialog broke"));
  AddFiles(other.files, other, dialog);
  ASSERT_EQ(other.messages.size(), 1u);
  EXPECT_NE(other.messages[0].text.find("Tessaly2021/08/31.Form1.PushButton3_Click"),
            std::string::npos);
  EXPECT_NE(other.messages[0].text.find("at line 108"), std::string::npos);
  EXPECT_EQ(other.files.Count(), 0);
}

// --- Add all files in a folder ---------------------------------------------------

class ScriptedBrowser : public FolderBrowser {
 public:
  // Each call records "title|start", so a test can check both the prompt text and the folder the
  // browser was opened at.
  std::string BrowseForFolder(const std::string& title, const std::string& start) override {
    calls.push_back(title + "|" + start);
    return answer;
  }
  std::vector<std::string> calls;
  std::string answer;
};

// a.pptx  b.PPT  notes.txt  ~$a.pptx  sub/c.pptm  sub/deep/d.pptx  sub/e.txt
class Folder {
 public:
  // Builds the tree named above in a temporary folder: three folders, with lower- and upper-case
  // extensions and a name starting with "~$".
  Folder() {
    fs::create_directories(dir_ / "sub/deep");
    for (const char* name : {"a.pptx", "b.PPT", "notes.txt", "~$a.pptx", "sub/c.pptm",
                             "sub/deep/d.pptx", "sub/e.txt"}) {
      WriteFile(dir_ / name, "x");
    }
  }
  std::string path() const { return dir_.path(); }
  // Joins a name such as "sub/c.pptm" onto the folder's path, giving the full path the list is
  // expected to hold.
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

// Hooks that write down what they were told, with the list's length then.
struct ToldHooks {
  // The lambdas capture this and the list, so a ToldHooks must stay where it was built, and the
  // list must outlive the scan.
  explicit ToldHooks(const FileList& list)
      : hooks{.starting = [this, &list] { told.push_back("starting " + Count(list)); },
              .each_folder = [this] { told.push_back("folder"); },
              .finished = [this, &list] { told.push_back("finished " + Count(list)); }} {}
  static std::string Count(const FileList& list) { return std::to_string(list.Count()); }
  FolderScanHooks hooks;
  Entries told;
};

// The order of steps: ask for the extension, offering "ppt*" when none is stored; open the browser
// at the stored LastFolder; store both answers; then scan. Matching ignores case (b.PPT is
// included), and files in a folder come before those in its subfolders. notes.txt and ~$a.pptx are
// left out.
TEST(file_list, AddFolderPromptsWithTheStoredExtensionAndStoresTheChoices) {
  Folder folder;
  FakeUi ui;
  ScriptedPrompts prompts;
  MemorySettingsStore settings;
  ScriptedBrowser browser;
  RememberedFolders folders;
  ToldHooks scan(ui.files);
  settings.WriteSetting("LastFolder", "/start");
  browser.answer = folder.path();
  prompts.inputs = {"ppt*"};
  AddAllFilesInFolder(ui.files, ui, prompts, settings, browser, folders, scan.hooks);

  ASSERT_EQ(prompts.prompts.size(), 1u);
  EXPECT_EQ(prompts.prompts[0],
            "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for "
            "all doc files, etc.)");
  EXPECT_EQ(prompts.defaults[0], "ppt*");
  EXPECT_EQ(browser.calls, (Entries{"Please select folder:|/start"}));
  EXPECT_EQ(settings.ReadSetting("Extension", ""), "ppt*");
  EXPECT_EQ(settings.ReadSetting("LastFolder", ""), folder.path());
  EXPECT_EQ(folders.last_folder, folder.path());
  // Told before and after the scan, and at each of the tree's three folders.
  EXPECT_EQ(scan.told, (Entries{"starting 0", "folder", "folder", "folder", "finished 4"}));
  EXPECT_EQ(ui.files.Entries(), (Entries{folder / "a.pptx", folder / "b.PPT",
                                         folder / "sub/c.pptm", folder / "sub/deep/d.pptx"}));
  EXPECT_TRUE(ui.messages.empty());

  // The next use offers the stored answer.
  prompts.inputs = {"txt"};
  // No hooks are passed the second time. The offered extension is the stored "ppt*" and the
  // browser opens at the last folder; the two .txt files are appended to the four, making 6, with
  // no duplicate test.
  AddAllFilesInFolder(ui.files, ui, prompts, settings, browser, folders);
  EXPECT_EQ(prompts.defaults[1], "ppt*");
  EXPECT_EQ(browser.calls[1], "Please select folder:|" + folder.path());
  EXPECT_EQ(settings.ReadSetting("Extension", ""), "txt");
  EXPECT_EQ(ui.files.Count(), 6);
}

// The answer is joined after "*." as typed. "*" lists every file except ~$a.pptx, in the order top
// folder, then sub, then sub/deep; a leading space matches nothing.
TEST(file_list, AddFolderPatternIsStarDotAnswerUnchanged) {
  Folder folder;
  const struct {
    const char* answer;
    Entries names;
  } cases[] = {
      {"*", {"a.pptx", "b.PPT", "notes.txt", "sub/c.pptm", "sub/e.txt", "sub/deep/d.pptx"}},
      {"txt", {"notes.txt", "sub/e.txt"}},
      {" ppt*", {}},  // not trimmed
  };
  for (const auto& c : cases) {
    FakeUi ui;
    ScriptedPrompts prompts;
    MemorySettingsStore settings;
    ScriptedBrowser browser;
    RememberedFolders folders;
    browser.answer = folder.path();
    prompts.inputs = {c.answer};
    AddAllFilesInFolder(ui.files, ui, prompts, settings, browser, folders);
    Entries expected;
    for (const auto& n : c.names) expected.push_back(folder / n);
    EXPECT_EQ(ui.files.Entries(), expected) << "'" << c.answer << "'";
  }
}

// With no scripted input the prompt counts as cancelled, so nothing is stored and the browser is
// never opened.
TEST(file_list, AddFolderCancelledLeavesWithoutStoringMore) {
  FakeUi ui;
  ScriptedPrompts prompts;
  MemorySettingsStore settings;
  ScriptedBrowser browser;
  RememberedFolders folders;
  ToldHooks scan(ui.files);
  // The prompt cancelled.
  AddAllFilesInFolder(ui.files, ui, prompts, settings, browser, folders, scan.hooks);
  EXPECT_FALSE(settings.Has("Extension"));
  EXPECT_TRUE(browser.calls.empty());

  // The extension is stored before the folder is chosen, so it is kept even though the browse is
  // cancelled; LastFolder is not stored, and no hook runs, not even starting or finished.
  prompts.inputs = {"pptx"};
  // The folder dialog cancelled.
  AddAllFilesInFolder(ui.files, ui, prompts, settings, browser, folders, scan.hooks);
  EXPECT_EQ(settings.ReadSetting("Extension", ""), "pptx");
  EXPECT_FALSE(settings.Has("LastFolder"));
  EXPECT_TRUE(scan.told.empty());  // nothing scanned
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(ui.files.Count(), 0);
}

// --- Drag and drop -------------------------------------------------------------

TEST(file_list, DropAddsFoldersScannedAndFilesAsDeliveredInOrder) {
  // Dropped paths are handled in the order they arrive. Folders are scanned for every file, and a
  // trailing slash is accepted. A "~$" file dropped on its own is added, while the missing
  // gone.pptx is skipped without a message.
  Folder one;
  Folder two;
  TempDir loose;
  WriteFile(loose / "~$lock.pptx", "x");
  WriteFile(loose / "readme.txt", "x");
  FakeUi ui;
  int turns = 0;
  DropFiles(ui.files, ui,
            {one.path(), loose / "~$lock.pptx", two.path() + "/", loose / "gone.pptx",
             loose / "readme.txt"},
            [&turns] { ++turns; });
  const Entries tree{"a.pptx", "b.PPT", "notes.txt", "sub/c.pptm", "sub/e.txt",
                     "sub/deep/d.pptx"};
  Entries expected;
  for (const auto& n : tree) expected.push_back(one / n);
  expected.push_back(loose / "~$lock.pptx");
  for (const auto& n : tree) expected.push_back(two / n);
  expected.push_back(loose / "readme.txt");
  EXPECT_EQ(ui.files.Entries(), expected);
  EXPECT_EQ(turns, 6);  // once for each folder of the two trees
  EXPECT_TRUE(ui.messages.empty());

  // A path that does not exist is not treated as a folder.
  EXPECT_TRUE(IsDroppedFolder(one.path()));
  EXPECT_FALSE(IsDroppedFolder(one / "a.pptx"));
  EXPECT_FALSE(IsDroppedFolder(loose / "gone"));
}

// --- Sample files ----------------------------------------------------------------

TEST(file_list, ScrambleRoundTripsEveryCodeAndWrapsBy255) {
  // Codes 1 to 255 are rotated through eight shifts, so each code meets several key characters.
  // The scrambled text keeps its length, never holds a zero code, and converts back both directly
  // and through its stored form.
  std::string all;
  for (int c = 1; c <= 255; ++c) all += static_cast<char>(c);
  for (std::size_t shift = 0; shift < 8; ++shift) {
    const std::string text = all.substr(shift) + all.substr(0, shift);
    const std::string scrambled = ScrambleText(text, kScrambleKey);
    ASSERT_EQ(scrambled.size(), text.size());
    EXPECT_EQ(scrambled.find('\0'), std::string::npos);
    EXPECT_EQ(UnscrambleText(scrambled, kScrambleKey), text);
    EXPECT_EQ(SnapshotScrambledForm(SnapshotStoredForm(scrambled)), scrambled);
  }
  // Key "marigold" used cyclically; sums above 255 lose 255, not 256.
  const std::string sample = std::string("a") + static_cast<char>(200) + "Zzzzzz" + "a";
  const std::string s = ScrambleText(sample, "marigold");
  EXPECT_EQ(static_cast<unsigned char>(s[0]), 206);
  EXPECT_EQ(static_cast<unsigned char>(s[1]), 200 + 97 - 255);
  EXPECT_EQ(static_cast<unsigned char>(s[2]), 90 + 114);  // 'Z' + 'r'
  EXPECT_EQ(static_cast<unsigned char>(s[8]), 97 + 109);  // the key starts again
  EXPECT_EQ(static_cast<unsigned char>(UnscrambleText(std::string(1, '\0'), "m")[0]),
            255 - 109);
  EXPECT_EQ(static_cast<unsigned char>(UnscrambleText(std::string(1, '\x6d'), "m")[0]),
            255);  // code 0 comes back as 255
  EXPECT_TRUE(IsValidUtf8(SnapshotStoredForm(s)));
}

// Records each folder it is asked to open, so a test can tell whether the user's answer was
// followed.
class RecordingOpener : public FolderOpener {
 public:
  void OpenFolder(const std::string& folder) override { opened.push_back(folder); }
  std::vector<std::string> opened;
};

// A program folder with three sample presentations.
class ProgramFolder {
 public:
  // Gives the program folder a Samples subfolder holding three presentations with mixed-case
  // names.
  ProgramFolder() {
    fs::create_directories(dir_ / "Samples");
    for (const char* name : {"Welcome.pptx", "b.pptx", "Tips.pptx"}) {
      WriteFile(dir_ / "Samples/" + name, "x");
    }
  }
  std::string path() const { return dir_.path(); }
  std::string Sample(const std::string& name) const { return dir_ / "Samples/" + name; }

 private:
  TempDir dir_;
};

// The record is ordered ignoring case (b, Tips, Welcome) and stored scrambled. A load adds only
// the recorded files that still exist, so Tips is dropped and new.pptx is never added. A second
// load adds no duplicates. The question is asked on each load; only the "true" answer opens the
// Samples folder.
TEST(file_list, SampleFilesRecordedOnceAndLoadedWithoutDuplicates) {
  ProgramFolder program;
  MemorySettingsStore settings;
  FakeUi ui;
  ScriptedPrompts prompts;
  RecordSampleFiles(settings, program.path());
  const std::string plain = program.Sample("b.pptx") + "|" + program.Sample("Tips.pptx") + "|" +
                            program.Sample("Welcome.pptx");
  const std::string stored = settings.ReadSetting("Snapshot", "");
  EXPECT_EQ(UnscrambleText(SnapshotScrambledForm(stored), "marigold"), plain);
  EXPECT_NE(stored, plain);

  // Later changes to the folder do not reach the record.
  fs::remove(program.Sample("Tips.pptx"));
  WriteFile(program.Sample("new.pptx"), "x");
  RecordingOpener opener;
  prompts.answers = {false, true};
  LoadSampleFiles(ui.files, ui, prompts, settings, program.path(), opener);
  EXPECT_EQ(ui.files.Entries(), (Entries{program.Sample("b.pptx"), program.Sample("Welcome.pptx")}));
  LoadSampleFiles(ui.files, ui, prompts, settings, program.path(), opener);
  EXPECT_EQ(ui.files.Count(), 2);
  const std::string question =
      "Would you like this software to open the folder where these sample files are stored (so "
      "that you can view them before working with them)?";
  EXPECT_EQ(prompts.questions, (Entries{question, question}));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(opener.opened, (Entries{program.path() + "/Samples/"}));
}

// Loading with no record still asks the question. Recording a program folder without Samples
// stores the key with an empty value, so the later load adds nothing.
TEST(file_list, SampleFilesMissingFolderOrRecordAddsNothingButStillAsks) {
  TempDir empty_program;
  MemorySettingsStore settings;
  FakeUi ui;
  ScriptedPrompts prompts;
  RecordingOpener opener;
  LoadSampleFiles(ui.files, ui, prompts, settings, empty_program.path(), opener);  // no record
  RecordSampleFiles(settings, empty_program.path());
  EXPECT_TRUE(settings.Has("Snapshot"));
  EXPECT_EQ(settings.ReadSetting("Snapshot", "?"), "");
  LoadSampleFiles(ui.files, ui, prompts, settings, empty_program.path(), opener);
  EXPECT_EQ(ui.files.Count(), 0);
  EXPECT_EQ(prompts.questions.size(), 2u);
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(opener.opened.empty());
}

// A name with accented, symbol and DEL characters is still valid UTF-8 once scrambled and stored,
// and comes back as the same path.
TEST(file_list, SampleFilesPathsOutsideAsciiSurviveTheStore) {
  TempDir program;
  fs::create_directories(program / "Samples");
  const std::string name = "Caf\u00e9 \u2603 \x7f.pptx";
  WriteFile(program / "Samples/" + name, "x");
  MemorySettingsStore settings;
  FakeUi ui;
  ScriptedPrompts prompts;
  RecordSampleFiles(settings, program.path());
  EXPECT_TRUE(IsValidUtf8(settings.ReadSetting("Snapshot", "")));
  RecordingOpener opener;
  LoadSampleFiles(ui.files, ui, prompts, settings, program.path(), opener);
  EXPECT_EQ(ui.files.Entries(), (Entries{program / "Samples/" + name}));
}

}  // namespace
}  // namespace talvorin

// The start-up checks: the presentation reader on the built-in presentation,
// the work-folder round trip with its message, and the skin-file test.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "session/startup_checks.h"
#include "reader/presentation_reader.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

using testing::FakeUi;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteFile;

// Builds the exact text the check shows: with an empty `reason` the folder paragraph is followed
// straight by the closing line, otherwise `reason` and one more blank line come between them.
std::string TempFolderMessage(const std::string& folder, const std::string& reason = "") {
  return "Software cannot access your TEMP folder.\r\n\r\nIt needs to access the TEMP folder to "
         "work correctly.\r\n\r\nPlease delete files in your\r\n\r\n" +
         folder + "\r\n\r\nfolder\r\n\r\n" + (reason.empty() ? "" : reason + "\r\n\r\n") +
         "Please email support@zandrel.example if you have any questions.";
}

// The check as the window's start-up runs it: the work folder resolved for it.
bool CheckFreshWorkFolder(FakeUi& ui) {
  // Built without a path, the context leaves the work folder to be resolved from the environment
  // that `ScopedTemp` or `ScopedEnv` has set up.
  RunContext context;
  return CheckTempFolder(ui, context);
}

TEST(CheckPowerPointInstalled, TheBuiltInPresentationReadsBackAndNothingIsShown) {
  // The built-in presentation is read back from memory, and its text must be `kCheckSentence`
  // followed by the single space the reader adds after the slide's words.
  const std::string bytes = BuildCheckPresentation();
  const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size());
  EXPECT_EQ(ReadPresentationBytes(data, "check.pptx", false), std::string(kCheckSentence) + " ");
  FakeUi ui;
  // The check that builds and reads the same presentation must pass without showing any message.
  EXPECT_TRUE(CheckPowerPointInstalled(ui));
  EXPECT_TRUE(ui.messages.empty());
}

TEST(CheckTempFolder, PassesOnAWritableFolderAndLeavesNoTestFile) {
  ScopedTemp temp;
  const std::string test_file = WorkFolder() + "/TempTest.txt";
  // A read-only leftover of an earlier start is replaced.
  WriteFile(test_file, "old text\r\n");
  // Making the leftover read-only means a check that only opened it for writing would fail, so
  // passing shows that it replaces the file.
  ASSERT_EQ(::chmod(test_file.c_str(), 0444), 0);
  FakeUi ui;
  EXPECT_TRUE(CheckFreshWorkFolder(ui));
  EXPECT_TRUE(ui.messages.empty());
  // The check removes its test file again after the round trip.
  EXPECT_FALSE(std::filesystem::exists(test_file));
}

TEST(CheckTempFolder, AnUnusableTestPlaceShowsTheMessageOnce) {
  ScopedTemp temp;
  const std::string folder = WorkFolder();
  // A folder where the test file should be can neither be written nor removed.
  std::filesystem::create_directories(folder + "/TempTest.txt/inside");
  FakeUi ui;
  // A directory in the test file's place makes the create fail with "Is a directory", and that
  // system reason is shown after the folder.
  EXPECT_FALSE(CheckFreshWorkFolder(ui));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            TempFolderMessage(folder, "Cannot create '" + folder + "/TempTest.txt': Is a directory"));
  // The message has only an OK button, no icon and the program's name as its title.
  EXPECT_EQ(ui.messages[0].buttons, Buttons::kOk);
  EXPECT_EQ(ui.messages[0].icon, Icon::kNone);
  EXPECT_EQ(ui.messages[0].title, "Talvorin");
}

TEST(CheckTempFolder, AReadOnlyWorkFolderShowsTheMessageOnce) {
  // Root bypasses the folder's permission bits, so the check would pass and the test could prove
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ScopedTemp temp;
  const std::string folder = WorkFolder();
  // Mode 0500 lets the folder be entered but not written, so creating the test file fails with
  // "Permission denied".
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  FakeUi ui;
  EXPECT_FALSE(CheckFreshWorkFolder(ui));
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(ui.MessageTexts(),
            std::vector<std::string>{TempFolderMessage(
                folder, "Cannot create '" + folder + "/TempTest.txt': Permission denied")});
}

// The folder that cannot be used is named, with the system's reason.
TEST(CheckTempFolder, AnUnusableWorkFolderShowsItsPathAndTheReason) {
  TempDir base;
  TempDir elsewhere;
  // This is the work folder the check derives when TEMP names `base`: `talvorin-` followed by the
  // effective user id.
  const std::string folder = base / ("talvorin-" + std::to_string(::geteuid()));
  WriteFile(base / "a-file", "");
  struct Case {
    const char* what;
    std::string temp;
    std::string work_folder;
    std::string reason;
  };
  const Case cases[] = {
      {"a link in its place", base.path(), folder,
       "Refusing to use the work folder '" + folder + "': it is a symbolic link"},
      {"TEMP names a missing folder", base / "missing", base / "missing/talvorin-0",
       "Cannot examine the folder '" + (base / "missing") + "': No such file or directory"},
      {"TEMP names a file", base / "a-file", base / "a-file/talvorin-0",
       "Cannot create the work folder '" + (base / "a-file/talvorin-0") + "': Not a directory"},
  };
  // The link is made before the loop, so only the first case meets it; the other cases point TEMP
  // elsewhere.
  std::filesystem::create_directory_symlink(elsewhere.path(), folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv temp("TEMP", c.temp.c_str());
    FakeUi ui;
    EXPECT_FALSE(CheckFreshWorkFolder(ui));
    std::string work_folder = c.work_folder;
    std::string reason = c.reason;
    // Cases are written with `talvorin-0` and patched to the real id, e.g. euid 1000 turns it into
    // `talvorin-1000`; 10 is the length of `talvorin-0`. The link case already holds the real id,
    // so nothing is found to patch there.
    for (std::string* text : {&work_folder, &reason}) {
      const auto zero = text->find("talvorin-0");
      if (zero != std::string::npos) text->replace(zero, 10, "talvorin-" + std::to_string(::geteuid()));
    }
    EXPECT_EQ(ui.MessageTexts(), std::vector<std::string>{TempFolderMessage(work_folder, reason)});
  }
  // Refusing the link means nothing was written into the folder it points to.
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "TempTest.txt"));
}

// The check tries the folder its caller resolved, not one of its own.
TEST(CheckTempFolder, UsesTheWorkFolderItIsHanded) {
  ScopedTemp temp;
  TempDir work;
  RunContext context(work.path());
  FakeUi ui;
  EXPECT_TRUE(CheckTempFolder(ui, context));
  EXPECT_TRUE(ui.messages.empty());
  // A handed folder keeps the check from creating its own work folder under the TEMP base.
  EXPECT_FALSE(std::filesystem::exists(temp.base() + "/talvorin-" + std::to_string(::geteuid())));
  EXPECT_FALSE(std::filesystem::exists(work / "TempTest.txt"));
}

TEST(SkinFile, IsTheFileXSlashOCjsBesideTheProgram) {
  TempDir program;
  EXPECT_EQ(SkinFilePath(program.path()), program / "x/o.cjs");
  // The skin file counts as installed only once it exists, even when it is empty.
  EXPECT_FALSE(SkinFileInstalled(program.path()));
  std::filesystem::create_directories(program / "x");
  WriteFile(program / "x/o.cjs", "");
  EXPECT_TRUE(SkinFileInstalled(program.path()));
}

}  // namespace
}  // namespace talvorin

// How the program starts: which arguments are files for the window, and
// where the program finds the files installed with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/data_folder.h"
#include "support/test_paths.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;
using Args = std::vector<std::string>;

Args FilesOf(Args args) {
  args.insert(args.begin(), "talvorin");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return FilesToOpen(static_cast<int>(argv.size()), argv.data());
}

// `talvorin FILE...` is what a file manager runs: files unless the first
// argument is a command or an option.
TEST(FilesToOpen, FilesOnlyWhenTheFirstArgumentIsNeitherCommandNorOption) {
  const struct {
    Args args;
    Args files;
  } cases[] = {
      {{}, {}},
      {{"deck.pptx"}, {"deck.pptx"}},
      {{"/home/a/Talk One.odp", "b.ppsx"}, {"/home/a/Talk One.odp", "b.ppsx"}},
      {{"deck.pptx", "--help"}, {"deck.pptx", "--help"}},
      {{"./convert"}, {"./convert"}},  // a file named like a command, by its path
      {{"convert", "deck.pptx"}, {}},
      {{"text", "deck.pptx"}, {}},
      {{"voices"}, {}},
      {{"help", "convert"}, {}},
      {{"--help"}, {}},
      {{"-h"}, {}},
      {{"--version"}, {}},
      {{"-"}, {}},
      {{""}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilesOf(c.args), c.files) << ::testing::PrintToString(c.args);
  }
}

// The installed layout keeps the architecture-independent files in
// share/talvorin beside bin; a build keeps them beside the program.
TEST(DataFolder, TheInstallationsShareFolderElseTheProgramsOwn) {
  enum class Share { kNone, kFolder, kFile, kLinkToFolder };
  const struct {
    const char* layout;
    Share share;
    bool installed;
  } cases[] = {
      {"installed", Share::kFolder, true},
      {"build tree", Share::kNone, false},
      {"share/talvorin is a file", Share::kFile, false},
      {"share/talvorin links to a folder", Share::kLinkToFolder, true},
  };
  for (const auto& c : cases) {
    TempDir root;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share");
    fs::create_directories(root / "elsewhere");
    switch (c.share) {
      case Share::kNone: break;
      case Share::kFolder: fs::create_directories(root / "share/talvorin"); break;
      case Share::kFile: WriteFile(root / "share/talvorin", "x"); break;
      case Share::kLinkToFolder:
        fs::create_directory_symlink(root / "elsewhere", root / "share/talvorin");
        break;
    }
    EXPECT_EQ(DataFolder(root / "bin"), c.installed ? root / "share/talvorin" : root / "bin")
        << c.layout;
  }
}

}  // namespace
}  // namespace talvorin

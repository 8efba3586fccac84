// What a killed run leaves in the work folder is removed by the next run,
// and paths reach the kernel as given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "reader/office_convert.h"
#include "process/run_lock.h"
#include "support/make_pptx.h"
#include "support/test_paths.h"
#include "util/files.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteTextPresentation;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Leftovers, TheRunsOwnWorkFilesAreKnownByName) {
  const struct {
    const char* name;
    bool leftover;
  } cases[] = {
      {"output.txt", true},          {"output.wav", true},
      {"output001.txt", true},       {"output012.wav", true},
      {"output1000.mp3", true},      {"output001.wav.samples", true},
      {"output001.wav.samples.piece.wav", true},
      {"output001.wav.slide.wav", true}, {"output002.wav.piece1.wav", true},
      {"output002.wav.piece12.mp3", true}, {"output002.wav.piece.mp3", false},
      {"output002.wav.piece1.txt", false},
      {"JoinMP3.sh", true},          {"lame", true},
      {"output01.wav", false},       {"output001.wav.bak", false},
      {"output001", false},          {"TempTest.txt", false},
      {"notes.txt", false},          {"outputabc.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLeftoverWorkFile(c.name), c.leftover) << c.name;
}

// Files of a killed run go, with LibreOffice folders no conversion uses;
// a folder in use by a conversion and anything else stay.
TEST(Leftovers, AreRemovedExceptWhatIsInUse) {
  TempDir work;
  for (const char* name : {"output.txt", "output001.txt", "output001.wav", "output002.mp3",
                           "output001.wav.samples", "JoinMP3.sh", "lame", "notes.txt"}) {
    WriteFile(work / name, std::string(1000, 'x'));
  }
  fs::create_directories(work / "convert-AbC123/profile/user");
  WriteFile(work / "convert-AbC123/out.pptx", "x");
  const Fd folder(::open(work.path().c_str(), O_RDONLY | O_DIRECTORY));
  const PrivateTempFolder in_use(FolderRef{folder.get(), work.path()});
  const std::string in_use_name = fs::path(in_use.path()).filename();
  fs::create_symlink(work / "notes.txt", work / "output003.txt");  // removed, not followed
  RemoveLeftovers(folder.get());
  EXPECT_EQ(Entries(work.path()), (std::vector<std::string>{in_use_name, "notes.txt"}));
  EXPECT_EQ(ReadFile(work / "notes.txt"), std::string(1000, 'x'));
}

// `talvorin convert` clears a killed run's leftovers before its own work.
TEST(Leftovers, ARunStartsByRemovingThem) {
  ScopedTemp temp;
  TempDir in, out;
  const std::string work = temp.base() + "/talvorin-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  WriteFile(work + "/output007.wav", std::string(100000, 'w'));
  WriteFile(work + "/output009.mp3", "stale");
  fs::create_directories(work + "/convert-zzzzzz/in");
  WriteTextPresentation(in / "deck.pptx", {"Hello."});
  const std::string deck = in / "deck.pptx";
  const std::string out_folder = out.path();
  const char* argv[] = {"talvorin", "convert", "--quiet", "--out", out_folder.c_str(),
                        deck.c_str()};
  std::ostringstream sink_out, sink_err;
  EXPECT_EQ(RunCli(6, argv, sink_out, sink_err), 0) << sink_err.str();
  EXPECT_EQ(Entries(work), std::vector<std::string>{"output001.txt"});
  EXPECT_EQ(Entries(out.path()), std::vector<std::string>{"deck.mp3"});
}

// "link/../deck.pptx" is the deck beside the link's target, as the kernel
// resolves it, for `text` and `convert` alike; the other deck.pptx, which a
// lexical normalisation would name, is never read.
TEST(KernelPaths, DotDotAfterALinkFollowsTheLink) {
  ScopedTemp temp;
  TempDir base;
  fs::create_directories(base / "real/sub");
  WriteTextPresentation(base / "real/deck.pptx", {"Alpha"});
  WriteTextPresentation(base / "deck.pptx", {"Beta"});
  fs::create_directory_symlink(base / "real/sub", base / "link");
  const std::string through_link = base / "link/../deck.pptx";

  std::ostringstream out, err;
  const char* text_argv[] = {"talvorin", "text", through_link.c_str()};
  EXPECT_EQ(RunCli(3, text_argv, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "Alpha ");

  const char* beside_argv[] = {"talvorin", "convert", "--quiet", "--beside", through_link.c_str()};
  std::ostringstream out2, err2;
  EXPECT_EQ(RunCli(5, beside_argv, out2, err2), 0) << err2.str();
  EXPECT_TRUE(fs::exists(base / "real/deck.mp3"));
  EXPECT_FALSE(fs::exists(base / "deck.mp3"));
  const std::string chunk =
      temp.base() + "/talvorin-" + std::to_string(::geteuid()) + "/output001.txt";
  EXPECT_NE(ReadFile(chunk).find("alpha"), std::string::npos) << ReadFile(chunk);
}

}  // namespace
}  // namespace talvorin

// What a killed run leaves in the work folder is removed by the next run,
// and paths reach the kernel as given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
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
using testing::OnlyRunFolder;
using testing::LockedElsewhere;
using testing::ReadFile;
using testing::RunFolders;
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
      {"output001.wav.slide.wav", true}, {"output001.wav.levelled", true},
      {"output002.wav.piece1.wav", true},
      {"output002.wav.piece12.mp3", true}, {"output002.wav.piece.mp3", false},
      {"output002.wav.piece1.txt", false},
      {"JoinMP3.sh", true},          {"lame", true},
      {"output01.wav", false},       {"output001.wav.bak", false},
      {"output001", false},          {"TempTest.txt", false},
      {"notes.txt", false},          {"outputabc.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLeftoverWorkFile(c.name), c.leftover) << c.name;
}

// Files an earlier version's killed run left directly in the work folder
// go, with LibreOffice folders no conversion uses and its job folders; a
// folder in use by a conversion and anything else stay. While such a run
// holds the work folder's lock, all of its files stay.
TEST(Leftovers, AreRemovedExceptWhatIsInUse) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "an earlier version's run holds the work folder" : "no run holds it");
    TempDir work;
    const std::vector<std::string> work_files = {"output.txt",    "output001.txt",
                                                 "output001.wav", "output002.mp3",
                                                 "output001.wav.samples", "JoinMP3.sh", "lame"};
    for (const std::string& name : work_files) WriteFile(work / name, std::string(1000, 'x'));
    WriteFile(work / "notes.txt", std::string(1000, 'x'));
    fs::create_directories(work / "convert-AbC123/profile/user");
    WriteFile(work / "convert-AbC123/out.pptx", "x");
    fs::create_directories(work / "job-2/talvorin-1");
    const Fd folder(::open(work.path().c_str(), O_RDONLY | O_DIRECTORY));
    const PrivateTempFolder in_use(FolderRef{folder.get(), work.path()});
    const std::string in_use_name = fs::path(in_use.path()).filename();
    fs::create_symlink(work / "notes.txt", work / "output003.txt");  // removed, not followed
    std::optional<LockedElsewhere> earlier_run;
    if (held) earlier_run.emplace(work.path());
    RemoveLeftovers(folder.get());
    std::vector<std::string> expected = {in_use_name, "notes.txt"};
    if (held) {
      expected.insert(expected.end(), work_files.begin(), work_files.end());
      expected.insert(expected.end(), {"convert-AbC123", "job-2", "output003.txt"});
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(work.path()), expected);
    EXPECT_EQ(ReadFile(work / "notes.txt"), std::string(1000, 'x'));
  }
}

// The folders of ended runs go with all they hold; the folder of a live run
// (its lock held by another process) is not touched; an entry planted at a
// run folder's name is removed itself, never followed.
TEST(Leftovers, RunFoldersGoUnlessARunHoldsThem) {
  TempDir work, elsewhere;
  WriteFile(elsewhere / "secret", "keep");
  fs::create_directories(work / "run-ended1/convert-AbC123/in");
  WriteFile(work / "run-ended1/output001.txt", "spoken");
  WriteFile(work / "run-ended1/convert-AbC123/in/deck.ppt", "x");
  fs::create_directory(work / "run-ended2");
  fs::create_directories(work / "run-live01/job-1");
  WriteFile(work / "run-live01/output001.wav", "speaking");
  fs::create_directory_symlink(elsewhere.path(), work / "run-link01");
  fs::create_symlink(elsewhere / "secret", work / "run-link02");
  WriteFile(work / "run-file01", "x");
  WriteFile(work / "notes.txt", "mine");
  const LockedElsewhere live(work / "run-live01");
  const Fd folder(::open(work.path().c_str(), O_RDONLY | O_DIRECTORY));
  RemoveLeftovers(folder.get());
  EXPECT_EQ(Entries(work.path()), (std::vector<std::string>{"notes.txt", "run-live01"}));
  EXPECT_EQ(Entries(work / "run-live01"), (std::vector<std::string>{"job-1", "output001.wav"}));
  EXPECT_EQ(Entries(elsewhere.path()), std::vector<std::string>{"secret"});
  EXPECT_EQ(ReadFile(elsewhere / "secret"), "keep");
}

// A run's folder is its own: made with mode 0700 under a new name beside
// other runs' folders, locked while it lives, removed at its end when it
// holds nothing, left for the next run's removal when it keeps something.
TEST(Leftovers, ARunFolderIsPrivateLockedAndRemovedWhenEmpty) {
  TempDir work;
  const Fd folder(::open(work.path().c_str(), O_RDONLY | O_DIRECTORY));
  std::string kept;
  {
    const RunFolder first(folder.get(), work.path());
    const RunFolder second(folder.get(), work.path());
    EXPECT_NE(first.path(), second.path());
    for (const RunFolder* run : {&first, &second}) {
      EXPECT_TRUE(run->name().starts_with("run-")) << run->name();
      EXPECT_EQ(run->path(), work / run->name());
      struct stat st {};
      ASSERT_EQ(::lstat(run->path().c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      // Locked: a probe from another open description cannot take it.
      const Fd probe(::open(run->path().c_str(), O_RDONLY | O_DIRECTORY));
      EXPECT_NE(::flock(probe.get(), LOCK_SH | LOCK_NB), 0);
    }
    RemoveLeftovers(folder.get());
    EXPECT_EQ(Entries(work.path()).size(), 2u);
    kept = first.path();
    WriteFile(kept + "/output001.txt", "spoken");
  }
  EXPECT_EQ(Entries(work.path()), std::vector<std::string>{fs::path(kept).filename()});
  RemoveLeftovers(folder.get());
  EXPECT_TRUE(Entries(work.path()).empty());
}

// `talvorin convert` clears a killed run's leftovers before its own work:
// an earlier version's files in the work folder and an ended run's folder,
// and keeps the text it spoke in its own folder.
TEST(Leftovers, ARunStartsByRemovingThem) {
  ScopedTemp temp;
  TempDir in, out;
  const std::string work = temp.base() + "/talvorin-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  WriteFile(work + "/output007.wav", std::string(100000, 'w'));
  WriteFile(work + "/output009.mp3", "stale");
  fs::create_directories(work + "/convert-zzzzzz/in");
  fs::create_directories(work + "/run-killed/convert-yyyyyy");
  WriteFile(work + "/run-killed/output001.wav", std::string(100000, 'w'));
  WriteTextPresentation(in / "deck.pptx", {"Hello."});
  const std::string deck = in / "deck.pptx";
  const std::string out_folder = out.path();
  const char* argv[] = {"talvorin", "convert", "--quiet", "--out", out_folder.c_str(),
                        deck.c_str()};
  std::ostringstream sink_out, sink_err;
  EXPECT_EQ(RunCli(6, argv, sink_out, sink_err), 0) << sink_err.str();
  const std::vector<std::string> runs = RunFolders(work);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs.front(), work + "/run-killed");
  EXPECT_EQ(Entries(work), std::vector<std::string>{fs::path(runs.front()).filename()});
  EXPECT_EQ(Entries(runs.front()), std::vector<std::string>{"output001.txt"});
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
  EXPECT_EQ(out.str(), "Alpha\n");

  const char* beside_argv[] = {"talvorin", "convert", "--quiet", "--beside", through_link.c_str()};
  std::ostringstream out2, err2;
  EXPECT_EQ(RunCli(5, beside_argv, out2, err2), 0) << err2.str();
  EXPECT_TRUE(fs::exists(base / "real/deck.mp3"));
  EXPECT_FALSE(fs::exists(base / "deck.mp3"));
  const std::string chunk =
      OnlyRunFolder(temp.base() + "/talvorin-" + std::to_string(::geteuid())) + "/output001.txt";
  EXPECT_NE(ReadFile(chunk).find("alpha"), std::string::npos) << ReadFile(chunk);
}

}  // namespace
}  // namespace talvorin

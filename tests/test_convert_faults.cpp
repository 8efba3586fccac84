// `talvorin convert` under faults: stopped by signals, killed, run twice at
// once, writing where it cannot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/make_pptx.h"
#include "support/test_paths.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunFolders;
using testing::TalvorinBinary;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteTextPresentation;

// A started `talvorin convert` with its own TEMP (and optionally PATH).
class Convert : public testing::StartedTalvorin {
 public:
  Convert(const std::vector<std::string>& args, const std::string& temp,
          const std::string& path_prefix = {}, rlim_t file_size_limit = RLIM_INFINITY)
      : StartedTalvorin(ConvertArgs(args), [&] {
          ::setenv("TEMP", temp.c_str(), 1);
          if (!path_prefix.empty()) {
            ::setenv("PATH", (path_prefix + ":" + ::getenv("PATH")).c_str(), 1);
          }
          if (file_size_limit != RLIM_INFINITY) {
            const rlimit limit{file_size_limit, file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
          }
        }) {}

 private:
  static std::vector<std::string> ConvertArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"convert", "--quiet"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool HasTemporary(const std::string& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().find(".talvorin-") != std::string::npos) return true;
  }
  return false;
}

using testing::WaitFor;

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A presentation whose speech takes the engine a few seconds.
std::string LongDeck(const TempDir& dir, const std::string& name, int lines) {
  std::string text;
  for (int k = 1; k <= lines; ++k) {
    text += "Sentence " + std::to_string(k) + " of a long presentation, spoken slowly.\n";
  }
  const std::string path = dir / name;
  WriteTextPresentation(path, {text});
  return path;
}

// A run stopped by a signal leaves no encoder running and no temporary
// output, one file converted in the program's own process or several by
// jobs at once.
TEST(ConvertFaults, TerminationStopsTheEncoderAndRemovesTheTemporaryOutput) {
  struct Case {
    int sig;
    int decks;
  };
  for (const Case c : {Case{SIGTERM, 1}, Case{SIGINT, 1}, Case{SIGTERM, 2}, Case{SIGINT, 2}}) {
    SCOPED_TRACE(std::to_string(c.sig) + " with " + std::to_string(c.decks) + " decks");
    TempDir temp, in, out, bin;
    // An encoder that records its pid and hangs.
    const std::string pid_file = bin / "encoder.pid";
    WriteFile(bin / "lame", "#!/bin/sh\necho $$ >> '" + pid_file + "'\nexec sleep 60\n");
    ::chmod((bin / "lame").c_str(), 0755);
    std::vector<std::string> args = {"--jobs", "2", "--out", out.path()};
    for (int k = 1; k <= c.decks; ++k) {
      const std::string name = "deck" + std::to_string(k);
      WriteFile(out / (name + ".mp3"), "earlier result");
      args.push_back(LongDeck(in, name + ".pptx", 3));
    }
    Convert run(args, temp.path(), bin.path());
    std::vector<pid_t> encoders;
    ASSERT_TRUE(WaitFor([&] {
      encoders.clear();
      std::istringstream pids(ReadFile(pid_file));
      for (pid_t pid; pids >> pid;) encoders.push_back(pid);
      return static_cast<int>(encoders.size()) == c.decks;
    })) << "the encoders never started";
    // The results being written have no name in the output folder.
    EXPECT_FALSE(HasTemporary(out.path()));
    ::kill(run.pid(), c.sig);
    EXPECT_EQ(run.Wait(), 128 + c.sig);
    for (const pid_t encoder : encoders) {
      EXPECT_TRUE(WaitFor([&] { return !Alive(encoder); })) << "an encoder still runs";
    }
    EXPECT_TRUE(WaitFor([&] { return !HasTemporary(out.path()); }));
    for (int k = 1; k <= c.decks; ++k) {
      EXPECT_EQ(ReadFile(out / ("deck" + std::to_string(k) + ".mp3")), "earlier result");
    }
  }
}

// A run killed with SIGKILL (no handler runs) leaves nothing in the output
// folder, and the next run starts cleanly.
TEST(ConvertFaults, AfterAKillTheNextRunStartsCleanly) {
  TempDir temp, in, out;
  const std::string deck = LongDeck(in, "deck.pptx", 40);
  const std::string work = temp / ("talvorin-" + std::to_string(::geteuid()));
  const auto speaking = [&] {
    const std::vector<std::string> runs = RunFolders(work);
    return runs.size() == 1 && fs::exists(runs.front() + "/output001.wav");
  };
  {
    Convert killed({"--rate", "-10", "--out", out.path(), deck}, temp.path());
    // Kill it while it speaks: the result is being made by then.
    ASSERT_TRUE(WaitFor(speaking));
    ::kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
  }
  EXPECT_TRUE(Entries(out.path()).empty());
  Convert next({"--rate", "10", "--out", out.path(), deck}, temp.path());
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_GT(ReadFile(out / "deck.mp3").size(), 1000u);
}

TEST(ConvertFaults, TwoRunsAtOnceBothFinishCorrectly) {
  TempDir temp, in, out_a, out_b;
  const std::string a = LongDeck(in, "a.pptx", 12);
  WriteTextPresentation(in / "b.pptx", {"A short one."});
  // Each alone first, for reference sizes.
  TempDir ref_a, ref_b;
  ASSERT_EQ(Convert({"--out", ref_a.path(), a}, temp.path()).Wait(), 0);
  ASSERT_EQ(Convert({"--out", ref_b.path(), in / "b.pptx"}, temp.path()).Wait(), 0);
  Convert first({"--out", out_a.path(), a}, temp.path());
  Convert second({"--out", out_b.path(), in / "b.pptx"}, temp.path());
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(ReadFile(out_a / "a.mp3"), ReadFile(ref_a / "a.mp3"));
  EXPECT_EQ(ReadFile(out_b / "b.mp3"), ReadFile(ref_b / "b.mp3"));
}

// A job that a signal ends after it told the user something still has its
// file named as not converted, with why: its own lines do not stand in for
// the batch's.
TEST(ConvertFaults, AJobKilledAfterItsNoticesIsStillNamedWithItsEnd) {
  TempDir temp, in, out, bin, capture;
  // An encoder that kills the job that started it.
  WriteFile(bin / "lame", "#!/bin/sh\nkill -9 $PPID\nexec sleep 60\n");
  ::chmod((bin / "lame").c_str(), 0755);
  std::vector<std::string> decks;
  for (const char* name : {"one.pptx", "two.pptx"}) {
    // Greek letters an English voice cannot speak: a notice from the job.
    WriteTextPresentation(in / name, {"Hello \xCE\xB1\xCE\xB2\xCE\xB3 there."});
    decks.push_back(in / name);
  }
  const std::string command = "TEMP='" + temp.path() + "' PATH='" + bin.path() + ":" +
                              ::getenv("PATH") + "' '" + TalvorinBinary() +
                              "' convert --quiet --jobs 2 --voice gmw/en --out '" + out.path() +
                              "' '" + decks[0] + "' '" + decks[1] + "' 2>'" + (capture / "err") + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = ReadFile(capture / "err");
  for (const std::string& deck : decks) {
    EXPECT_NE(err.find("talvorin: " + deck + ": Some characters"), std::string::npos) << err;
    EXPECT_NE(err.find("talvorin: " + deck + ": Cannot convert: its job ended: killed by signal 9"),
              std::string::npos)
        << err;
  }
}

TEST(ConvertFaults, AnUnwritableOutputFolderIsReportedAndLeavesNothing) {
  TempDir temp, in;
  WriteTextPresentation(in / "deck.pptx", {"Hello."});
  // Nobody, root included, can create files in /proc.
  TempDir capture;
  const std::string command = "TEMP='" + temp.path() + "' '" + TalvorinBinary() +
                              "' convert --quiet --out /proc '" + (in / "deck.pptx") + "' 2>'" +
                              (capture / "err") + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = ReadFile(capture / "err");
  EXPECT_NE(err.find("/proc"), std::string::npos) << err;
  // One line names the file and the reason.
  EXPECT_EQ(err.rfind("talvorin: " + (in / "deck.pptx") + ": Cannot create '/proc/", 0), 0u) << err;
}

TEST(ConvertFaults, RunningOutOfFileSpaceLeavesTheEarlierResult) {
  TempDir temp, in, out;
  const std::string deck = LongDeck(in, "deck.pptx", 10);
  WriteFile(out / "deck.mp3", "earlier result");
  // 400 KiB per file: enough for the encoder copy and the text, not for the audio.
  Convert run({"--out", out.path(), deck}, temp.path(), {}, 400 * 1024);
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_EQ(ReadFile(out / "deck.mp3"), "earlier result");
  EXPECT_FALSE(HasTemporary(out.path()));
}

// A WAV file that cannot be written (here: past the file size limit, as on a
// full work folder) is told once with the system's reason, not once for
// every chunk, and the file is listed as not converted.
TEST(ConvertFaults, AWavThatCannotBeWrittenIsToldOnceWithTheReason) {
  TempDir temp, in, out, capture;
  std::string lines;
  for (int k = 1; k <= 60; ++k) lines += "line " + std::to_string(k) + "\n";
  WriteTextPresentation(in / "deck.pptx", {lines});  // two chunks at the slowest rate
  // 800 blocks of 512 bytes: room for the text files, not for the audio.
  const std::string command = "ulimit -f 800; TEMP='" + temp.path() + "' '" + TalvorinBinary() +
                              "' convert --rate -10 --out '" + out.path() + "' '" +
                              (in / "deck.pptx") + "' 2>'" + (capture / "err") + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = ReadFile(capture / "err");
  const std::string reason = "output001.wav': File too large";
  const auto first = err.find(reason);
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("File too large", first + reason.size()), std::string::npos) << err;
  EXPECT_NE(err.find((in / "deck.pptx") + ": not converted"), std::string::npos) << err;
  EXPECT_NE(err.find("0 converted, 0 skipped, 1 failed"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_empty(out.path()));
}

}  // namespace
}  // namespace talvorin

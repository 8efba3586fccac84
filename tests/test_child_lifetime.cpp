// What a run leaves behind when it ends, however it ends: no child of the
// program outlives it (not even after SIGKILL), the run's lock stays held
// while one still could, and no audio work file, job folder or LibreOffice
// temporary folder stays in the work folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conversion/conversion_run.h"
#include "process/child_process.h"
#include "process/child_registry.h"
#include "process/run_lock.h"
#include "session/session.h"
#include "speech/espeak_engine.h"
#include "support/fake_ui.h"
#include "support/make_pptx.h"
#include "support/run_choices.h"
#include "support/test_paths.h"
#include "util/files.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::FixturesDir;
using testing::Gone;
using testing::LockedElsewhere;
using testing::ReadFile;
using testing::RunFolders;
using testing::ScopedTemp;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteTextPresentation;

constexpr char kMarkName[] = "TALVORIN_TEST_MARK";

using testing::WaitFor;

// The live processes whose environment holds kMarkName=`mark`: everything
// a started program and its descendants run, whoever their parent is now.
std::vector<pid_t> Marked(const std::string& mark) {
  const std::string wanted = std::string(kMarkName) + "=" + mark;
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (Gone(pid)) continue;
    const std::string environ = ReadFile(e.path() / "environ");
    for (std::size_t at = 0; at < environ.size();) {
      std::size_t end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      if (environ.compare(at, end - at, wanted) == 0) {
        found.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

std::string Deck(const char* name) { return FixturesDir() + "/decks/" + name; }
// A deck that takes minutes to speak: any run of it is stopped mid-way.
std::string LongDeck() { return Deck("b13-300-slides.pptx"); }

std::string WorkFolderIn(const std::string& temp) {
  return temp + "/talvorin-" + std::to_string(::geteuid());
}

// What must not stay below `temp` (the work folder's base) after a run:
// audio work files (WAV files, MP3 pieces), job folders and LibreOffice's
// temporary folders.
std::vector<std::string> AudioAndFoldersLeft(const std::string& temp) {
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(temp, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename();
    const bool audio = name.ends_with(".wav") || name.ends_with(".mp3") ||
                       name.find(".wav.") != std::string::npos;
    const bool folder = name.starts_with("job-") || (name.starts_with("lu") && name.ends_with(".tmp"));
    if (audio || folder) left.push_back(it->path());
  }
  return left;
}

// Whether a WAV file (or a piece of one) is anywhere below `folder`.
bool HasWav(const std::string& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().find(".wav") != std::string::npos) return true;
  }
  return false;
}

// A stand-in for LibreOffice's launcher: like the real one it forks the
// program that does the work rather than becoming it, and that program
// makes its temporary folder where LibreOffice does. It hangs.
class ForkingOffice {
 public:
  ForkingOffice() {
    WriteFile(bin_ / "soffice",
              "#!/bin/sh\n"
              "mkdir \"${TMPDIR:-${TEMP:-/tmp}}/lu$$.tmp\"\n"
              "sleep 120 &\n"
              "echo started > '" + bin_ / "started" + "'\n"
              "wait\n");
    ::chmod((bin_ / "soffice").c_str(), 0755);
  }
  std::string folder() const { return bin_.path(); }
  bool Started() const { return fs::exists(bin_ / "started"); }

 private:
  TempDir bin_;
};

// `talvorin` with its own TEMP, HOME and mark, PATH finding `path_prefix`
// first (when given).
class Talvorin : public testing::StartedTalvorin {
 public:
  Talvorin(const std::vector<std::string>& args, const std::string& temp, const std::string& home,
           const std::string& mark, const std::string& path_prefix = {})
      : StartedTalvorin(args, [&] {
          ::setenv("TEMP", temp.c_str(), 1);
          ::unsetenv("TMPDIR");
          ::unsetenv("TMP");
          ::setenv("HOME", home.c_str(), 1);
          ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
          ::setenv(kMarkName, mark.c_str(), 1);
          if (!path_prefix.empty()) {
            ::setenv("PATH", (path_prefix + ":" + ::getenv("PATH")).c_str(), 1);
          }
          // Its output is of no interest here.
          const int null = ::open("/dev/null", O_WRONLY);
          ::dup2(null, 1);
          ::dup2(null, 2);
        }) {}
};

// ---- Children die with the program ---------------------------------------

// A process of the test that starts a child and is then killed (SIGKILL):
// whatever the child started goes with it.
TEST(ChildLifetime, EveryChildDiesWhenTheProgramIsKilled) {
  const struct {
    const char* name;
    bool guard;
    // A script run by sh: it writes its pids to the file $1.
    const char* script;
  } cases[] = {
      {"a program", false, "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 120"},
      // Its own child is forked, not executed in its place (LibreOffice's launcher).
      {"a launcher and what it forks", true,
       "sleep 120 & echo \"$$ $!\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pids = dir / "pids";
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      try {
        ChildProcess child({"/bin/sh", "-c", c.script, "sh", pids}, std::string(), nullptr,
                           ChildProcess::Output{.guard = c.guard});
        while (!fs::exists(pids)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Killed with its child still running (the object never ends it).
        ::raise(SIGKILL);
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the program could not start its child";
    std::vector<pid_t> started;
    std::istringstream in(ReadFile(pids));
    for (pid_t pid; in >> pid;) started.push_back(pid);
    ASSERT_FALSE(started.empty());
    for (const pid_t pid : started) {
      EXPECT_TRUE(WaitFor([pid] { return Gone(pid); })) << pid << " outlived the program";
      ::kill(pid, SIGKILL);
    }
  }
}

// The run folder's lock goes to the children started while it is held: one
// that outlives the run (here by leaving the process group, so that it is
// not killed with it) keeps the folder from being taken for a leftover
// until it has ended.
TEST(ChildLifetime, TheRunsLockIsHeldUntilItsLastChildHasEnded) {
  TempDir work, dir;
  const Fd folder(::open(work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  const std::string pid_file = dir / "orphan";
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "a child of the run" : "a child started without the run's registry");
    ChildRegistry registry;
    fs::remove(pid_file);
    std::string run_folder;
    {
      const RunFolder run(folder.get(), work.path(), &registry);
      run_folder = run.path();
      WriteFile(run_folder + "/output001.txt", "kept for a look");
      // The orphan has left the group once it has written its pid.
      ChildProcess child({"/bin/sh", "-c",
                          "setsid sh -c 'echo $$ > \"$1\"; exec sleep 120' sh \"$1\" &"
                          " while [ ! -s \"$1\" ]; do sleep 0.01; done",
                          "sh", pid_file},
                         std::string(), listed ? &registry : nullptr);
      ASSERT_TRUE(child.WaitFor(std::chrono::seconds(60)).has_value());
    }
    const pid_t orphan = std::stoi(ReadFile(pid_file));
    ASSERT_FALSE(Gone(orphan));
    RemoveLeftovers(folder.get());
    EXPECT_EQ(fs::exists(run_folder), listed);
    ::kill(orphan, SIGKILL);
    EXPECT_TRUE(WaitFor([&] {
      RemoveLeftovers(folder.get());
      return !fs::exists(run_folder);
    }));
    EXPECT_EQ(registry.KeptOpenInChildren(), -1);
  }
}

// `talvorin convert` killed (SIGKILL) while its speech worker speaks, or
// while LibreOffice's launcher and the program it forked convert: none of
// its children stays, and the next run in the same work folder converts.
TEST(ChildLifetime, AKilledConvertLeavesNoChildAndTheNextRunConverts) {
  TALVORIN_REQUIRE_FIXTURES();
  TempDir home;
  ForkingOffice office;
  const struct {
    const char* name;
    std::string deck;
  } cases[] = {
      {"speaking", LongDeck()},
      {"converting a legacy file", Deck("b15-mixed.ppt")},
  };
  int mark_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp, out;
    const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(++mark_number);
    {
      Talvorin run({"convert", "--quiet", "--out", out.path(), c.deck}, temp.path(), home.path(),
                   mark, office.folder());
      // A child of the program runs (the worker, or the launcher's own child).
      ASSERT_TRUE(WaitFor([&] {
        return Marked(mark).size() >= (c.deck == LongDeck() ? 2u : 3u) &&
               (c.deck == LongDeck() || office.Started());
      })) << "no child started";
      ::kill(run.pid(), SIGKILL);
      EXPECT_EQ(run.Wait(), 128 + SIGKILL);
    }
    EXPECT_TRUE(WaitFor([&] { return Marked(mark).empty(); }))
        << Marked(mark).size() << " processes outlived the program";
    for (const pid_t pid : Marked(mark)) ::kill(pid, SIGKILL);

    // The killed run's folder is left; a live run's folder beside it (its
    // lock held by another process) is not the next run's to take.
    const std::vector<std::string> killed = RunFolders(WorkFolderIn(temp.path()));
    ASSERT_EQ(killed.size(), 1u);
    const std::string live = WorkFolderIn(temp.path()) + "/run-live01";
    fs::create_directory(live);
    WriteFile(live + "/output001.txt", "speaking");
    const LockedElsewhere live_run(live);

    Talvorin next({"convert", "--quiet", "--out", out.path(), Deck("b02-several-slides.pptx")},
                  temp.path(), home.path(), mark + "-next");
    EXPECT_EQ(next.Wait(), 0);
    EXPECT_TRUE(fs::exists(out / "b02-several-slides.mp3"));
    EXPECT_FALSE(fs::exists(killed.front()));
    EXPECT_EQ(ReadFile(live + "/output001.txt"), "speaking");
  }
}

// Two runs of the same user at once: the second converts to its end while
// the first, stopped mid-way (after it spoke), holds its own folder; so
// neither waits for the other.
TEST(ChildLifetime, TwoRunsOfTheUserWorkSideBySide) {
  TALVORIN_REQUIRE_FIXTURES();
  TempDir home, temp, out_first, out_second;
  const std::string mark = std::to_string(::getpid()) + "-side";
  Talvorin first({"convert", "--quiet", "--out", out_first.path(), LongDeck()}, temp.path(),
                 home.path(), mark);
  ASSERT_TRUE(WaitFor([&] { return HasWav(temp.path()); })) << "the first run never spoke";
  ::kill(first.pid(), SIGSTOP);
  const std::vector<std::string> folders = RunFolders(WorkFolderIn(temp.path()));
  ASSERT_EQ(folders.size(), 1u);

  Talvorin second({"convert", "--quiet", "--out", out_second.path(),
                   Deck("b02-several-slides.pptx")},
                  temp.path(), home.path(), mark + "-second");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_TRUE(fs::exists(out_second / "b02-several-slides.mp3"));
  // The first run's folder is untouched, and it is still at work.
  EXPECT_TRUE(fs::exists(folders.front()));
  EXPECT_FALSE(Gone(first.pid()));

  // Let go on and stopped, the first run ends as any run does.
  ::kill(first.pid(), SIGCONT);
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.Wait(), 128 + SIGTERM);
}

// ---- No audio work file, job folder or LibreOffice folder stays -----------

// Every way `talvorin convert` ends: on its own (converted or not, one run
// or a batch of jobs), or by a termination signal while it speaks or while
// LibreOffice converts.
TEST(WorkFiles, NoAudioJobOrOfficeFolderStaysWhereverTheProgramEnds) {
  TALVORIN_REQUIRE_FIXTURES();
  TempDir home, failing_encoder;
  WriteFile(failing_encoder / "lame", "#!/bin/sh\nexit 1\n");
  ::chmod((failing_encoder / "lame").c_str(), 0755);
  ForkingOffice office;
  enum class Stop { kNone, kWhileSpeaking, kWhileConverting };
  const struct {
    const char* name;
    std::vector<std::string> args;  // after "convert --quiet --out <out>"
    std::string path_prefix;
    Stop stop;
    int signal;
    int status;
  } cases[] = {
      {"converted", {Deck("b02-several-slides.pptx")}, "", Stop::kNone, 0, 0},
      {"not converted: the encoder fails", {Deck("b02-several-slides.pptx")},
       failing_encoder.path(), Stop::kNone, 0, 1},
      {"a batch of two jobs",
       {"--jobs", "2", Deck("b01-two-textboxes.pptx"), Deck("b02-several-slides.pptx")},
       "", Stop::kNone, 0, 0},
      {"SIGTERM while speaking", {LongDeck()}, "", Stop::kWhileSpeaking, SIGTERM, 128 + SIGTERM},
      {"SIGINT while speaking", {LongDeck()}, "", Stop::kWhileSpeaking, SIGINT, 128 + SIGINT},
      {"SIGTERM while a batch's jobs speak",
       {"--jobs", "2", LongDeck(), Deck("b02-several-slides.pptx")}, "", Stop::kWhileSpeaking,
       SIGTERM, 128 + SIGTERM},
      {"SIGTERM while LibreOffice converts", {Deck("b15-mixed.ppt")}, office.folder(),
       Stop::kWhileConverting, SIGTERM, 128 + SIGTERM},
  };
  int mark_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp, out;
    std::vector<std::string> args = {"convert", "--quiet", "--out", out.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string mark = std::to_string(::getpid()) + "-w" + std::to_string(++mark_number);
    Talvorin run(args, temp.path(), home.path(), mark, c.path_prefix);
    if (c.stop == Stop::kWhileSpeaking) {
      ASSERT_TRUE(WaitFor([&] { return HasWav(temp.path()); }))
          << "no WAV file was ever written";
    } else if (c.stop == Stop::kWhileConverting) {
      ASSERT_TRUE(WaitFor([&] { return office.Started(); })) << "LibreOffice never started";
      fs::remove(office.folder() + "/started");
    }
    if (c.signal != 0) ::kill(run.pid(), c.signal);
    EXPECT_EQ(run.Wait(), c.status);
    EXPECT_EQ(AudioAndFoldersLeft(temp.path()), std::vector<std::string>{});
    // The chunks' text files are kept by design; the folder itself stays.
    EXPECT_TRUE(fs::is_directory(WorkFolderIn(temp.path())));
    for (const pid_t pid : Marked(mark)) ::kill(pid, SIGKILL);
  }
}

// The window's close cancels the run through the session: once the run's
// thread has ended, its audio work files are gone.
TEST(WorkFiles, NoAudioStaysAfterARunCancelledThroughTheSession) {
  ScopedTemp temp;
  TempDir in, out;
  std::string lines;
  for (int k = 1; k <= 600; ++k) lines += "line number " + std::to_string(k) + "\n";
  WriteTextPresentation(in / "long.pptx", {lines});
  Session session{[] { return OpenEspeakEngine(); }};
  session.ReopenSpeechEngine();
  const RunChoices choices = testing::OutputChoices(out.path(), SpeechSettings{100, -10, 0});
  RunListener listener;
  RunHandle run = session.Start(listener, RunRequest{{in / "long.pptx"}, choices});
  ASSERT_TRUE(run);
  // Stopped while it speaks.
  EXPECT_TRUE(WaitFor([&] { return HasWav(WorkFolderIn(temp.base())) || !session.RunActive(); }) &&
              session.RunActive())
      << "the run ended before it spoke";
  run.Cancel();
  run.Wait();
  EXPECT_EQ(AudioAndFoldersLeft(temp.base()), std::vector<std::string>{});
  EXPECT_EQ(session.Children().Count(), 0u);
}

}  // namespace
}  // namespace talvorin

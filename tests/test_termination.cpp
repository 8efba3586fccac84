// Ending in the middle of the work: termination signals reach only the
// thread that handles them, and LibreOffice's conversion is listed, waited
// for, stopped and cleaned up on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/child_registry.h"
#include "reader/office_convert.h"
#include "reader/presentation_reader.h"
#include "process/termination.h"
#include "session/session.h"
#include "support/test_paths.h"
#include "util/error.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::Gone;
using testing::ReadFile;
using testing::RunFolders;
using testing::ScopedEnv;
using testing::ScopedTemp;
using testing::TalvorinBinary;
using testing::TempDir;
using testing::WriteFile;
using Clock = std::chrono::steady_clock;

// A flat OpenDocument presentation: read through LibreOffice.
// What the reader takes for a legacy PowerPoint file (the compound file
// signature): read through LibreOffice, here the fake one.
const std::string kLegacyPresentation =
    std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');

// Waits up to 60 s for `condition`.
template <class F>
bool WaitFor(F condition) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The conversion folders LibreOffice works in, under the work folder in
// `temp` (or, with an empty `temp`, this process's).
std::vector<std::string> ConversionFolders(const std::string& temp = {}) {
  const std::string work =
      temp.empty() ? WorkFolder() : temp + "/talvorin-" + std::to_string(::getuid());
  std::vector<std::string> found;
  // A run's are in its run folder.
  std::vector<std::string> folders = RunFolders(work);
  folders.push_back(work);
  for (const std::string& folder : folders) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.path().filename().string().starts_with("convert-")) found.push_back(e.path());
    }
  }
  return found;
}

// A stand-in for soffice that records its pid and hangs.
class HangingOffice {
 public:
  HangingOffice() {
    WriteFile(bin_ / "soffice", "#!/bin/sh\necho $$ > '" + pid_file() + ".tmp'\nmv '" +
                                    pid_file() + ".tmp' '" + pid_file() + "'\nexec sleep 60\n");
    ::chmod((bin_ / "soffice").c_str(), 0755);
  }
  std::string folder() const { return bin_.path(); }
  std::string pid_file() const { return bin_ / "office.pid"; }
  // The stand-in's pid once it runs; 0 when it never started.
  pid_t Pid() const {
    if (!WaitFor([this] { return !ReadFile(pid_file()).empty(); })) return 0;
    return std::stoi(ReadFile(pid_file()));
  }

 private:
  TempDir bin_;
};

// The signals a thread holds back, from /proc (SigBlk).
unsigned long long BlockedSignals(const std::string& status_file) {
  std::ifstream in(status_file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

unsigned long long TerminationMask() {
  unsigned long long mask = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) mask |= 1ull << (sig - 1);
  return mask;
}

// The status files of every thread of process `pid`.
std::vector<std::string> ThreadStatusFiles(const std::string& pid) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
    files.push_back(e.path() / "status");
  }
  return files;
}

// A started talvorin with its own TEMP, a PATH that finds `path_prefix`
// first, no kept office conversions and the window on the offscreen platform.
class Talvorin : public testing::StartedTalvorin {
 public:
  Talvorin(const std::vector<std::string>& args, const std::string& temp,
           const std::string& path_prefix, const std::string& home)
      : StartedTalvorin(args, [&] {
          ::setenv("TEMP", temp.c_str(), 1);
          ::setenv("PATH", (path_prefix + ":" + ::getenv("PATH")).c_str(), 1);
          ::setenv("HOME", home.c_str(), 1);
          ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
          ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }) {}
};

// ---- Termination signals ---------------------------------------------------

TEST(TerminationSignals, EveryThreadHoldsThemBackAndTheHandlersThreadTakesThem) {
  {
    const TerminationHandlers handlers([](void*) noexcept {}, nullptr);
    // A thread started afterwards, as the toolkit's and the engine's are.
    std::atomic<bool> stop{false};
    std::thread worker([&stop] {
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    for (const std::string& status : ThreadStatusFiles("self")) {
      EXPECT_EQ(BlockedSignals(status) & TerminationMask(), TerminationMask()) << status;
    }
    stop = true;
    worker.join();
  }
  // Gone with the object: this thread's old mask is back.
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_EQ(sigismember(&now, SIGTERM), 0);
  EXPECT_EQ(sigismember(&now, SIGQUIT), 0);
}

// The window starts the toolkit's threads after the handlers: each of them
// holds the signals back, and SIGQUIT ends the program like SIGTERM.
TEST(TerminationSignals, TheWindowsThreadsHoldThemBackAndQuitEndsIt) {
  TempDir temp, home, bin;
  for (const int sig : {SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Talvorin window({}, temp.path(), bin.path(), home.path());
    // The window is up once the toolkit's threads run beside the main one.
    ASSERT_TRUE(WaitFor([&] {
      return ThreadStatusFiles(std::to_string(window.pid())).size() >= 3;
    })) << "the window never started its threads";
    const auto threads = ThreadStatusFiles(std::to_string(window.pid()));
    for (const std::string& status : threads) {
      EXPECT_EQ(BlockedSignals(status) & TerminationMask(), TerminationMask()) << status;
    }
    ::kill(window.pid(), sig);
    EXPECT_EQ(window.Wait(), 128 + sig);
  }
}

// ---- LibreOffice's child ------------------------------------------------------

TEST(OfficeChild, IsListedWaitedForAndStoppedWithItsFolderWhenTheSessionIsAbandoned) {
  ScopedTemp temp;
  HangingOffice office;
  ScopedEnv path("PATH", (office.folder() + ":" + ::getenv("PATH")).c_str());
  testing::ScopedKeptConversions no_cache(nullptr);
  TempDir in;
  WriteFile(in / "deck.ppt", kLegacyPresentation);

  Session session;
  pid_t office_pid = 0;
  bool listed = false;
  std::size_t folders_while_running = 0;
  // Once the office program runs, another thread ends it as the window's
  // close and the termination thread do, while the reading waits for it.
  // The office program would run for a minute and then end without a
  // result: a wait that missed the stop would end with another reason.
  std::thread stopper([&] {
    office_pid = office.Pid();
    if (office_pid == 0) return;
    listed = session.Children().Count() == 1;
    folders_while_running = ConversionFolders().size();
    session.AbandonRun();
  });
  RunContext context;
  LegacyConversions conversions(context, OfficeWatch{&session.Children()});
  try {
    ReadPresentationText(in / "deck.ppt", &conversions);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("LibreOffice was stopped"), std::string::npos) << e.what();
  }
  stopper.join();
  ASSERT_GT(office_pid, 0) << "the office program never ran";
  EXPECT_TRUE(listed) << "the office program was not in the session's registry";
  EXPECT_EQ(folders_while_running, 1u);
  EXPECT_TRUE(WaitFor([&] { return Gone(office_pid); })) << "the office program still runs";
  EXPECT_TRUE(ConversionFolders().empty());
  EXPECT_EQ(session.Children().Count(), 0u);
}

// `talvorin text` and `talvorin convert`, stopped by each termination signal
// while LibreOffice converts: the office program is killed, its folder
// removed, and the exit status is 128 + signal.
TEST(OfficeChild, EveryTerminationSignalStopsItAndRemovesItsFolder) {
  TempDir in, home, out;
  WriteFile(in / "deck.ppt", kLegacyPresentation);
  const struct {
    std::vector<std::string> args;
  } commands[] = {
      {{"text", in / "deck.ppt"}},
      {{"convert", "--quiet", "--out", out.path(), in / "deck.ppt"}},
  };
  for (const auto& command : commands) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(command.args.front() + " " + std::to_string(sig));
      TempDir temp;
      HangingOffice office;
      Talvorin run(command.args, temp.path(), office.folder(), home.path());
      const pid_t office_pid = office.Pid();
      ASSERT_GT(office_pid, 0) << "the office program never started";
      EXPECT_EQ(ConversionFolders(temp.path()).size(), 1u);
      ::kill(run.pid(), sig);
      EXPECT_EQ(run.Wait(), 128 + sig);
      EXPECT_TRUE(WaitFor([&] { return Gone(office_pid); })) << "the office program still runs";
      EXPECT_TRUE(ConversionFolders(temp.path()).empty());
    }
  }
}

}  // namespace
}  // namespace talvorin

// Locations the tests read from, and a private temporary folder per test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace talvorin::testing {

// ../shared/fixtures beside the checkout.
std::string FixturesDir();
// Whether the shared fixtures are there (a clone may come without them).
bool HaveFixtures();

// The bytes of `s`, for readers that take a byte span.
inline std::span<const unsigned char> AsBytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Waits up to 60 s for `condition`, looking every 20 ms: a generous bound
// for what happens at once on an idle machine.
template <class F>
bool WaitFor(F condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}
// The built talvorin executable.
std::string TalvorinBinary();
// Whether a program is found on PATH.
bool OnPath(const std::string& program);

// A fresh folder removed (with everything in it) when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points TEMP at a fresh folder for the object's lifetime, so that the work
// folder of the code under test is private to the test.
class ScopedTemp {
 public:
  ScopedTemp();
  ~ScopedTemp();
  const std::string& base() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_;
  bool had_old_ = false;
};

// Sets (or, with nullptr, unsets) an environment variable for the object's
// lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_ = false;
};

// The conversions kept for this test process, as the variable
// TALVORIN_OFFICE_CACHE of the test run names them (the test main reads it).
void KeepConversionsFromEnvironment();

// Reads of legacy files keep their conversions in `folder` (nullptr: none)
// for the object's lifetime.
class ScopedKeptConversions {
 public:
  explicit ScopedKeptConversions(const char* folder);
  ~ScopedKeptConversions();
  ScopedKeptConversions(const ScopedKeptConversions&) = delete;
  ScopedKeptConversions& operator=(const ScopedKeptConversions&) = delete;

 private:
  std::string old_;  // empty: none
};

// Writes `bytes` to `path` (binary); fails the test on error.
void WriteFile(const std::string& path, const std::string& bytes);
// Reads the whole file as bytes; empty when missing.
std::string ReadFile(const std::string& path);

// The path of chunk `chunk`'s work file (extension with its dot) in
// `work_folder`: work_folder + "/" + ChunkName(chunk, extension).
std::string ChunkPath(const std::string& work_folder, int chunk, std::string_view extension);

// The run folders ("run-XXXXXX") in the work folder `work_folder`, sorted.
std::vector<std::string> RunFolders(const std::string& work_folder);
// The one run folder in `work_folder` (a run's while it lives, what it kept
// once it has ended); empty (failing the test) unless there is exactly one.
std::string OnlyRunFolder(const std::string& work_folder);

// Whether process `pid` is gone (or only a zombie left for its parent).
bool Gone(pid_t pid);

// A process of its own holding an exclusive lock (flock) on the folder
// `path` from construction (once taken) to destruction: a run of another
// process, as far as locks go.
class LockedElsewhere {
 public:
  explicit LockedElsewhere(const std::string& path);
  ~LockedElsewhere();
  LockedElsewhere(const LockedElsewhere&) = delete;
  LockedElsewhere& operator=(const LockedElsewhere&) = delete;

 private:
  pid_t pid_ = -1;
};

// The built talvorin started as a child process with `args`; `prepare` runs
// in the child just before the program is executed (its environment, its
// limits). Killed and reaped when the object dies unless waited for.
class StartedTalvorin {
 public:
  StartedTalvorin(const std::vector<std::string>& args, const std::function<void()>& prepare);
  ~StartedTalvorin();
  StartedTalvorin(const StartedTalvorin&) = delete;
  StartedTalvorin& operator=(const StartedTalvorin&) = delete;

  pid_t pid() const { return pid_; }
  // Exit status, or 128 + signal.
  int Wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace talvorin::testing

// Skips the calling test, saying why, when the shared fixtures are absent.
#define TALVORIN_REQUIRE_FIXTURES()                                            \
  if (!::talvorin::testing::HaveFixtures())                                    \
  GTEST_SKIP() << "no shared fixtures at " << ::talvorin::testing::FixturesDir()

// Locations the tests read from, and a private temporary folder per test.
#pragma once

#include <string>

namespace talvorin::testing {

// ../shared/fixtures beside the checkout.
std::string FixturesDir();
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

// Writes `bytes` to `path` (binary); fails the test on error.
void WriteFile(const std::string& path, const std::string& bytes);
// Reads the whole file as bytes; empty when missing.
std::string ReadFile(const std::string& path);

}  // namespace talvorin::testing

/*
 * Implements the shared test helpers. FixturesDir and TalvorinBinary give locations fixed at build
 * time by TALVORIN_FIXTURES_DIR and TALVORIN_BINARY. TempDir, ScopedTemp, ScopedEnv and
 * ScopedKeptConversions save state in their constructor and put it back in their destructor, so
 * nested guards unwind in reverse order. LockedElsewhere and StartedTalvorin fork child processes,
 * which are killed and reaped when the object dies.
 */
#include "support/test_paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/encoding.h"
#include "reader/office_convert.h"

namespace talvorin::testing {

std::string FixturesDir() {
  // weakly_canonical resolves the ".." of the configured path even where some of its trailing
  // parts do not exist.
  return std::filesystem::weakly_canonical(TALVORIN_FIXTURES_DIR).string();
}

bool HaveFixtures() { return std::filesystem::is_directory(FixturesDir()); }

std::string TalvorinBinary() { return TALVORIN_BINARY; }

void KeepConversionsFromEnvironment() {
  const char* folder = std::getenv("TALVORIN_OFFICE_CACHE");
  // An unset variable switches kept conversions off.
  KeepConversionsIn(folder != nullptr ? OfficeCache::At(folder) : std::nullopt);
}

ScopedKeptConversions::ScopedKeptConversions(const char* folder)
    : old_(KeptConversions() ? KeptConversions()->folder() : std::string()) {
  KeepConversionsIn(folder != nullptr ? OfficeCache::At(folder) : std::nullopt);
}

ScopedKeptConversions::~ScopedKeptConversions() {
  KeepConversionsIn(old_.empty() ? std::nullopt : OfficeCache::At(old_));
}

bool Gone(pid_t pid) {
  // A process reaped between the open and the read makes the read fail with
  // ESRCH: that too means it is gone.
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Any failure to open the stat file counts as gone.
  if (fd < 0) return true;
  char buffer[512];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return true;
  const std::string_view line(buffer, static_cast<std::size_t>(got));
  // The state letter follows the last ')', because the command name in parentheses may itself hold
  // spaces or ')'. Example: "1234 (a) b) Z 1 ..." puts 'Z' at paren + 2. Z is a zombie and X is
  // dead.
  const auto paren = line.rfind(')');
  return paren != std::string_view::npos && line.size() > paren + 2 &&
         (line[paren + 2] == 'Z' || line[paren + 2] == 'X');
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // Empty PATH entries are skipped, and only execute permission on the joined path is tested.
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "talvorin-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in templ's own buffer and creates the folder, so path_ is taken
  // from templ only after it succeeds.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back write permission that a test may have taken away.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Every error lands in `ec` and is ignored, so the destructor never throws. Because this call
    // shares `ec` with the iteration, a failed change also ends the walk.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedTemp::ScopedTemp() {
  // had_old_ tells an unset TEMP from an empty one, so the destructor can unset rather than set
  // "".
  if (const char* old = std::getenv("TEMP")) {
    old_ = old;
    had_old_ = true;
  }
  ::setenv("TEMP", dir_.path().c_str(), 1);
}

// dir_ is destroyed only after this body runs, so TEMP is restored before its folder is removed.
ScopedTemp::~ScopedTemp() {
  if (had_old_) {
    ::setenv("TEMP", old_.c_str(), 1);
  } else {
    ::unsetenv("TEMP");
  }
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    old_ = old;
    had_old_ = true;
  }
  // A null value unsets the variable for the object's lifetime.
  if (value != nullptr) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_old_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // For a missing file nothing is inserted; ss only gets failbit, and str() is still empty.
  ss << in.rdbuf();
  return ss.str();
}

std::string ChunkPath(const std::string& work_folder, int chunk, std::string_view extension) {
  return work_folder + "/" + ChunkName(chunk, extension);
}

std::vector<std::string> RunFolders(const std::string& work_folder) {
  std::vector<std::string> folders;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(work_folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Only entries whose name starts with "run-" count; the full paths are sorted
    // lexicographically.
    if (it->path().filename().string().starts_with("run-")) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::string OnlyRunFolder(const std::string& work_folder) {
  const std::vector<std::string> folders = RunFolders(work_folder);
  // EXPECT rather than ASSERT, so the test goes on and the caller gets an empty path.
  EXPECT_EQ(folders.size(), 1u) << "run folders in " << work_folder;
  return folders.size() == 1 ? folders.front() : std::string();
}

LockedElsewhere::LockedElsewhere(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) throw std::runtime_error("cannot open " + path);
  // If fork fails, pid_ is -1, the read below is skipped and the constructor throws.
  pid_ = ::fork();
  if (pid_ == 0) {
    // A description of its own, so that the lock is this process's.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY);
    // The child reports 'y' or 'n' and then pauses until the destructor's SIGKILL; it never
    // returns into the test code.
    const char taken = own >= 0 && ::flock(own, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &taken, 1);
    for (;;) ::pause();
  }
  ::close(folder);
  ::close(ready[1]);
  char taken = 'n';
  // The parent has closed its write end, so this read blocks until the child has tried the lock,
  // or returns 0 if the child died first. Construction therefore ends only with the lock held.
  const bool told = pid_ > 0 && ::read(ready[0], &taken, 1) == 1;
  ::close(ready[0]);
  if (!told || taken != 'y') {
    // A throwing constructor skips the destructor, so the child is killed and reaped here by hand
    // before throwing.
    this->~LockedElsewhere();
    throw std::runtime_error("cannot lock " + path);
  }
}

LockedElsewhere::~LockedElsewhere() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

StartedTalvorin::StartedTalvorin(const std::vector<std::string>& args,
                                 const std::function<void()>& prepare) {
  const std::string bin = TalvorinBinary();
  // argv[0] is the binary path itself. The pointers point into `bin` and `args`, which the child
  // still holds when it calls execv.
  std::vector<const char*> argv = {bin.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // `prepare` runs after the fork in the child only, so environment or limit changes affect
    // talvorin and never the test process.
    if (prepare) prepare();
    ::execv(bin.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
}

StartedTalvorin::~StartedTalvorin() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

int StartedTalvorin::Wait() {
  int raw = 0;
  ::waitpid(pid_, &raw, 0);
  reaped_ = true;
  // Example: exit(3) gives 3, and death by SIGKILL (9) gives 137.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace talvorin::testing

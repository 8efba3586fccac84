#include "util/work_folder.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/error.h"

namespace talvorin {

namespace {
const char* PrivateFolderProblem(const struct stat& st);
}  // namespace

void EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    ThrowSystemError("Cannot create the work folder", path, errno);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ThrowSystemError("Cannot examine the work folder", path, errno);
  if (const char* problem = PrivateFolderProblem(st)) {
    throw Error("Refusing to use the work folder", path, problem);
  }
}

namespace {

// `path` made absolute against the current folder: a relative one (which
// may even start with '-') would mean another folder to every program that
// runs elsewhere, or an option to one that reads it first.
std::string Absolute(const std::string& path) {
  if (path.front() == '/') return path;
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) ThrowSystemError("Cannot find the current folder for", path, errno);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return (cwd == "/" ? std::string() : cwd) + "/" + path;
}

// Another user who may write to the folder holding the work folder could
// rename it away and put their own in its place, unless the sticky bit
// keeps entries to their owners (as on /tmp); the owner of that folder
// could do so in any case.
void CheckParentFolder(const std::string& parent, const std::string& folder) {
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) ThrowSystemError("Cannot examine the folder", parent, errno);
  const char* problem = nullptr;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    problem = ") is open to other users without the sticky bit";
  } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    problem = ") belongs to another user";
  }
  if (problem != nullptr) {
    throw Error("Refusing to use the work folder", folder,
                                "the folder holding it (" + parent + problem);
  }
}

// The private-folder rules applied to what is at hand (lstat or fstat).
const char* PrivateFolderProblem(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  if (st.st_uid != ::geteuid()) return "it is owned by another user";
  if ((st.st_mode & 077) != 0) return "it is open to other users";
  return nullptr;
}

}  // namespace

std::string WorkFolderPath() {
  std::string base;
  for (const char* name : {"TEMP", "TMPDIR"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      base = v;
      break;
    }
  }
  if (base.empty()) base = "/tmp";
  base = Absolute(base);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return (base == "/" ? std::string() : base) + "/talvorin-" +
         std::to_string(static_cast<unsigned long>(::geteuid()));
}

Fd OpenWorkFolder(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    struct stat st {};
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(path.c_str(), &st) == 0) {
      throw Error("Refusing to use the work folder", path,
                                  S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a folder");
    }
    errno = err;
    ThrowSystemError("Cannot open the work folder", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ThrowSystemError("Cannot examine the work folder", path, errno);
  if (const char* problem = PrivateFolderProblem(st)) {
    throw Error("Refusing to use the work folder", path, problem);
  }
  return fd;
}

namespace {

// The user's own private folder "<taken>.XXXXXX" beside `taken`: the first
// there by name, else a new one. Names of the form cannot be made by
// anybody but their owner in a sticky folder, and a new name is random.
std::string FallbackFolder(const std::string& parent, const std::string& taken) {
  const std::string stem = taken.substr(taken.rfind('/') + 1) + ".";
  std::vector<std::string> own;
  if (DIR* dir = ::opendir(parent.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() != stem.size() + 6 || !name.starts_with(stem)) continue;
      struct stat st {};
      const std::string path = (parent == "/" ? "" : parent) + "/" + name;
      if (::lstat(path.c_str(), &st) == 0 && PrivateFolderProblem(st) == nullptr) {
        own.push_back(path);
      }
    }
    ::closedir(dir);
  }
  if (!own.empty()) return *std::min_element(own.begin(), own.end());
  std::string pattern = taken + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ThrowSystemError("Cannot create a work folder beside", taken, errno);
  }
  return pattern;
}

}  // namespace

std::string WorkFolder(std::string* notice) {
  const std::string folder = WorkFolderPath();
  const std::size_t slash = folder.rfind('/');
  const std::string parent = slash == 0 ? "/" : folder.substr(0, slash);
  CheckParentFolder(parent, folder);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
    const std::string own = FallbackFolder(parent, folder);
    EnsurePrivateFolder(own);
    if (notice != nullptr) {
      *notice = "The work folder '" + folder + "' belongs to another user; working in '" +
                own + "' instead.";
    }
    return own;
  }
  EnsurePrivateFolder(folder);
  return folder;
}

}  // namespace talvorin

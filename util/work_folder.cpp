#include "util/work_folder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "util/error.h"

namespace talvorin {

void EnsurePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    ThrowSystemError("Cannot create the work folder", path, errno);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ThrowSystemError("Cannot examine the work folder", path, errno);
  const char* problem = nullptr;
  if (S_ISLNK(st.st_mode)) {
    problem = "it is a symbolic link";
  } else if (!S_ISDIR(st.st_mode)) {
    problem = "it is not a folder";
  } else if (st.st_uid != ::geteuid()) {
    problem = "it is owned by another user";
  } else if ((st.st_mode & 077) != 0) {
    problem = "it is open to other users";
  }
  if (problem != nullptr) {
    throw Error(DescribeFailure("Refusing to use the work folder", path, problem));
  }
}

std::string WorkFolder() {
  std::string base;
  for (const char* name : {"TEMP", "TMPDIR"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      base = v;
      break;
    }
  }
  if (base.empty()) base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string folder = (base == "/" ? std::string() : base) + "/talvorin-" +
                       std::to_string(static_cast<unsigned long>(::geteuid()));
  EnsurePrivateFolder(folder);
  return folder;
}

}  // namespace talvorin

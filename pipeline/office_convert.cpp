/*
 * Runs LibreOffice headless to turn a presentation into .pptx, all inside a private temporary
 * folder. PrivateTempFolder creates that folder under the work folder and deletes it with its
 * contents when the object is destroyed. OfficeConversion holds one such folder as a member. The
 * caller's callback writes the input file into it, soffice converts it into an "out" subfolder,
 * and the result is checked for. Because the folder lives as long as the object, pptx_path() stays
 * usable only until the conversion is destroyed.
 */
#include "pipeline/office_convert.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "pipeline/child_process.h"
#include "util/error.h"
#include "util/work_folder.h"

namespace talvorin {

std::string FindOfficeProgram() { return FindOnPath("soffice"); }

PrivateTempFolder::PrivateTempFolder() {
  // mkdtemp overwrites the XXXXXX in place, which is why the string's own writable buffer is
  // passed and then kept as the path.
  std::string pattern = WorkFolder() + "/convert-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ThrowSystemError("Cannot create a temporary folder in", WorkFolder(), errno);
  }
  path_ = pattern;
}

PrivateTempFolder::~PrivateTempFolder() {
  std::error_code ignored;
  // The error code absorbs failures so that a destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

// Escapes byte by byte, so each byte of a multibyte UTF-8 character gets its own escape; a space
// (0x20) becomes %20, from kHex[2] and kHex[0].
std::string FileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

OfficeConversion::OfficeConversion(const std::string& office_program,
                                   const std::function<void(const std::string&)>& write_input,
                                   const std::string& extension, std::chrono::seconds time_limit) {
  // The fixed stem "input" is what lets the output be looked for as out/input.pptx below.
  const std::string input = folder_.path() + "/input." + extension;
  const std::string out_dir = folder_.path() + "/out";
  write_input(input);
  if (::mkdir(out_dir.c_str(), 0700) != 0) ThrowSystemError("Cannot create", out_dir, errno);

  const std::vector<std::string> argv = {
      office_program,
      "-env:UserInstallation=" + FileUrl(folder_.path() + "/profile"),
      "--headless",
      "--norestore",
      "--nolockcheck",
      "--convert-to",
      "pptx",
      "--outdir",
      out_dir,
      input,
  };
  ChildProcess office(argv, folder_.path());
  const auto exit = office.WaitFor(time_limit);
  if (!exit) {
    office.Kill();
    throw Error("LibreOffice did not finish converting it within " +
                std::to_string(time_limit.count()) + " seconds");
  }
  // Success needs both a clean end and a non-empty regular file at the expected name.
  pptx_path_ = out_dir + "/input.pptx";
  struct stat st {};
  const bool written = ::stat(pptx_path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  // An unknown exit (the child reaped elsewhere) is judged by its output.
  const bool failed = (exit->exited && exit->code != 0) || exit->signal != 0;
  if (failed || !written) {
    throw Error("LibreOffice could not convert it to .pptx (" + exit->Describe() +
                (written ? "" : ", no output") + ")");
  }
}

}  // namespace talvorin

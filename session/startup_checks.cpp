#include "session/startup_checks.h"

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <memory>
#include <span>
#include <utility>

#include "core/config.h"
#include "reader/presentation_package.h"
#include "reader/presentation_reader.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

// Removes every line break, then blanks at both ends.
std::string Unlined(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string BuildCheckPresentation() {
  return BuildPresentationPackage(TextSlideMarkup({kCheckSentence}));
}

bool CheckPowerPointInstalled(Notices& notices) {
  bool works = false;
  try {
    const std::string bytes = BuildCheckPresentation();
    const std::span<const unsigned char> data(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const std::string text = ReadPresentationBytes(data, "check.pptx", false);
    works = text.find(kCheckSentence) != std::string::npos;
  } catch (const std::exception&) {
    works = false;
  }
  if (!works) notices.Notify(PlainNotice(NoticeKind::kInformation, kReaderMissingMessage));
  return works;
}

bool CheckTempFolder(Notices& notices, RunContext& context) {
  // Every statement is tried on its own; a failure leaves its result empty.
  std::string folder;
  FolderRef work{-1, {}};
  std::string reason;  // why the folder cannot be used, when the system said
  try {
    folder = context.Path();
    work = context.Folder();
    folder = work.path;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  const std::string written = "Zandrel Temp Folder Test file";
  std::string read;
  // Without a usable work folder there is no place to try.
  if (reason.empty() && !folder.empty()) {
    const std::string test_name = "TempTest.txt";
    DeleteFileQuietly(work, test_name);
    try {
      WriteTextFile(written, work, test_name, TextEncoding::kWindows1252);
    } catch (const std::exception& e) {
      // A full disk is what the message asks the user to mend; any other
      // failure is named.
      const std::string text = e.what();
      if (text.find(std::strerror(ENOSPC)) == std::string::npos &&
          text.find(std::strerror(EDQUOT)) == std::string::npos) {
        reason = text;
      }
    }
    try {
      if (FileExists(work, test_name)) read = Unlined(ReadTextFile(work, test_name));
    } catch (const std::exception&) {
    }
    DeleteFileQuietly(work, test_name);
  }
  const bool passed = !written.empty() && !read.empty() && written == read;
  if (!passed) {
    try {
      notices.Notify(PlainNotice(
          NoticeKind::kInformation,
          "Software cannot access your TEMP folder.\r\n\r\n"
          "It needs to access the TEMP folder to work correctly.\r\n\r\n"
          "Please delete files in your\r\n\r\n" +
              folder + "\r\n\r\nfolder\r\n\r\n" +
              (reason.empty() ? std::string() : reason + "\r\n\r\n") + "Please email " +
              config::kSupportAddress + " if you have any questions."));
    } catch (const std::exception&) {
    }
  }
  return passed;
}

std::string SkinFilePath(const std::string& program_folder) {
  return program_folder + "/x/o.cjs";
}

bool SkinFileInstalled(const std::string& program_folder) {
  return FileExists(SkinFilePath(program_folder));
}

}  // namespace talvorin

// Conversion of presentations the reader cannot read itself (legacy binary
// PowerPoint, OpenDocument) to .pptx by LibreOffice, run headless with a
// fresh profile in a private temporary folder.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace talvorin {

// The LibreOffice program found on PATH ("soffice"), or empty text.
std::string FindOfficeProgram();

// A private folder under the work folder, removed with everything in it when
// the object dies.
class PrivateTempFolder {
 public:
  PrivateTempFolder();  // throws talvorin::Error
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One conversion; the .pptx lives as long as the object.
class OfficeConversion {
 public:
  // `write_input(path)` must create the file to convert at `path`, whose
  // name ends in `extension` ("ppt", "odp", "fodp"), so the office program's
  // own type detection sees a neutral name. Throws talvorin::Error(reason)
  // when the conversion fails or takes longer than `time_limit`.
  OfficeConversion(const std::string& office_program,
                   const std::function<void(const std::string&)>& write_input,
                   const std::string& extension,
                   std::chrono::seconds time_limit = std::chrono::seconds(120));

  const std::string& pptx_path() const { return pptx_path_; }

 private:
  PrivateTempFolder folder_;
  std::string pptx_path_;
};

// "file://" followed by `path` with the characters a URL cannot carry escaped.
std::string FileUrl(const std::string& path);

}  // namespace talvorin

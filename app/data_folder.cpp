#include "app/data_folder.h"

#include <filesystem>
#include <system_error>

namespace talvorin {

std::string DataFolder(const std::string& program_folder) {
  namespace fs = std::filesystem;
  // The installation's data folder relative to its program folder, as the
  // build's install rules lay them out.
  const fs::path installed = (fs::path(program_folder) / TALVORIN_DATA_FROM_PROGRAM).lexically_normal();
  std::error_code error;
  if (fs::is_directory(installed, error)) return installed.string();
  return program_folder;
}

}  // namespace talvorin

// Where the program finds the files installed with it.
#pragma once

#include <string>

namespace talvorin {

// The folder of the program's installation files (the Samples folder, the
// cursors and the icon) for the program in `program_folder`: the data
// folder of its installation prefix (bin/../share/talvorin) when there is
// one, else `program_folder` itself, where a build places them.
std::string DataFolder(const std::string& program_folder);

}  // namespace talvorin

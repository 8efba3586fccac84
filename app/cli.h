// The headless commands: talvorin text | convert | voices.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace talvorin {

// Runs the command line; returns the exit status (0 ok, 1 some input
// failed, 2 usage or set-up error).
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The files of `talvorin FILE...` (what a file manager's "Open with" runs):
// every argument when the first one is neither a command nor an option;
// empty otherwise. They are for the window, not for RunCli.
std::vector<std::string> FilesToOpen(int argc, const char* const* argv);

}  // namespace talvorin

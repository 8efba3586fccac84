// The headless commands: talvorin text | convert | voices.
#pragma once

#include <iosfwd>

namespace talvorin {

// Runs the command line; returns the exit status (0 ok, 1 some input
// failed, 2 usage or set-up error).
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace talvorin

// The headless commands, each in a unit of its own; RunCli (app/cli.cpp)
// reads the command line and hands each command its options.
#pragma once

#include <iosfwd>
#include <string_view>

#include "app/cli_options.h"

namespace talvorin {

// `talvorin text FILE...`: the text of each presentation on standard
// output. Throws UsageError.
int RunText(TextOptions options, std::ostream& out, std::ostream& err);

// `talvorin voices`: the voices, one line each.
int RunVoices(std::ostream& out, std::ostream& err);

// `talvorin convert`: builds the conversion's request, has the session plan
// and start it, and renders its events.
int RunConvert(const ConvertOptions& options, std::ostream& out, std::ostream& err);

// Flushes `out`: true when everything written to it reached its file; else
// the failure is reported on `err` for `command` and false returned. A full
// disk or a closed pipe must not pass for a complete result.
bool Flushed(std::ostream& out, std::ostream& err, std::string_view command);

}  // namespace talvorin

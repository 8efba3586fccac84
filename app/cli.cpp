/*
 * Runs the headless command line and reports how it went as an exit status. RunCli reads the first
 * argument as a command or as --help or --version. A known command first checks for a plain
 * --help; otherwise its arguments go to that command's option parser and then to RunText,
 * RunVoices or RunConvert. UsageError, HelpRequested and any other std::exception are caught in
 * one place. Usage errors print the command's synopsis and give status 2. Flushed makes a failed
 * write to standard output a failure, and FilesToOpen decides when the arguments name files for
 * the window instead of a command.
 */
#include "app/cli.h"

#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <istream>
#include <iostream>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/batch_display.h"
#include "core/config.h"
#include "core/run_choices.h"
#include "core/run_event_json.h"
#include "core/run_events.h"
#include "core/work_text.h"
#include "app/cli_options.h"
#include "app/commands.h"
#include "app/console_ui.h"
#include "util/processors.h"
#include "session/result_placement.h"
#include "session/run_report.h"
#include "session/session.h"
#include "session/signal_ending.h"
#include "util/error.h"
#include "util/files.h"
#include "util/scope_guard.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

// Each command's usage, as --help prints it; no line is wider than 80
// columns. The option lines ("  --name ...") are what the manual page's
// options are checked against.
constexpr std::string_view kMainUsage =
    "Usage: talvorin                  open the window\n"
    "       talvorin COMMAND [ARG]...\n"
    "       talvorin help [COMMAND]   a command's usage\n"
    "       talvorin --help | --version\n"
    "\n"
    "Commands:\n"
    "  convert   convert presentations (files or folders) to MP3\n"
    "  voices    list the voices: index, name, language and description\n"
    "  text      print the text that would be spoken, one line a paragraph\n"
    "\n"
    "'talvorin COMMAND --help' shows the options of a command.\n"
    "Exit status: 0 all done, 1 some files were not converted, 2 usage or\n"
    "set-up error, 3 some files were converted with parts left out.\n";

constexpr std::string_view kConvertUsage =
    "Usage: talvorin convert [OPTION]... PATH...\n"
    "Convert presentations, and those in the folders given, to MP3 files.\n"
    "\n"
    "  --out DIR            write the MP3 files into DIR (default: the current\n"
    "                       folder); an existing MP3 file of the same name is\n"
    "                       replaced once the new one is complete\n"
    "  --beside             write each MP3 file beside its presentation\n"
    "  --voice VOICE        index, name, description or language (en, en-us, de,\n"
    "                       pt-br...; see 'talvorin voices'; default 0), or auto:\n"
    "                       a voice of each presentation's own language\n"
    "  --volume 0-100       speech volume (default 100)\n"
    "  --rate -10..10       speech rate (default -3)\n"
    "  --bitrate N          constant MP3 bit rate in kbit/s: 8, 16, 24, 32, 40, 48,\n"
    "                       56, 64, 80, 96, 112, 128, 144 or 160 (default 32)\n"
    "  --ext LIST           extension patterns for folders, comma-separated\n"
    "                       (default ppt*,pps*,pot*,odp,fodp,otp)\n"
    "  --follow-links       in folders, follow links to folders outside them too\n"
    "  --files-from FILE    read more inputs from FILE, one per line ('-':\n"
    "                       standard input)\n"
    "  -0, --null           the inputs of --files-from end in NUL, not newline\n"
    "  --base DIR           results keep each input's folder relative to DIR\n"
    "  -u, --update         skip inputs whose result is newer and was made with\n"
    "                       the same voice, volume, rate and notes choice\n"
    "  --shard K/N          only the K-th of N shares of the inputs (by path)\n"
    "  -n, --dry-run        print what would be done, convert nothing\n"
    "  --report FILE        write one JSON line per input to FILE ('-': standard\n"
    "                       output) as each one ends\n"
    "  --events FILE        write the run's events as JSON lines to FILE ('-':\n"
    "                       standard output): files, phases, progress, notices\n"
    "  --notes              speak each slide's speaker notes after its text\n"
    "  --slides LIST        read only these slides, by number (1-5,8)\n"
    "  --skip-hidden        leave out the slides marked hidden\n"
    "  --lexicon FILE       the pronunciation list (default, when it exists:\n"
    "                       ~/.config/talvorin/pronunciation.txt)\n"
    "  --slide-pause SECS   seconds of silence between slides, 0-10 (default 0:\n"
    "                       the voice's own pause); [pause] or [pause:N] in slide\n"
    "                       text is N seconds (default 1) of silence\n"
    "  --transcript FORMAT  a timed transcript beside each MP3 file: vtt, srt or\n"
    "                       lrc (one cue a sentence, slide titles as headings)\n"
    "  -j, --jobs N         convert up to N presentations at the same time\n"
    "                       (default: the number of processors)\n"
    "  -q, --quiet          no progress and no summary, only the problems\n"
    "  -h, --help           show this help and exit\n";

constexpr std::string_view kVoicesUsage =
    "Usage: talvorin voices\n"
    "List the voices, one a line: index, name, language and description,\n"
    "separated by tabs. Any of them may be given to 'convert --voice'.\n"
    "\n"
    "  -h, --help           show this help and exit\n";

constexpr std::string_view kTextUsage =
    "Usage: talvorin text [OPTION]... FILE...\n"
    "Print the text of presentations, one line a paragraph.\n"
    "\n"
    "  --notes              each slide's speaker notes after its text\n"
    "  --spoken             the text as the voice is to get it: after the\n"
    "                       pronunciation list and pause markers, cleaned, a\n"
    "                       blank line between slides\n"
    "  --voice VOICE        with --spoken: the voice, as for convert (default 0)\n"
    "  --lexicon FILE       with --spoken: the pronunciation list (default, when\n"
    "                       it exists: ~/.config/talvorin/pronunciation.txt)\n"
    "  --slides LIST        with --spoken: only these slides, by number (1-5,8)\n"
    "  --skip-hidden        with --spoken: leave out the slides marked hidden\n"
    "  -h, --help           show this help and exit\n";

// The usage of `command` ("" or an unknown one: the program's).
std::string_view UsageOf(std::string_view command) {
  // RunCli tells a known command from an unknown one by comparing this result with kMainUsage, so
  // a new command needs its line here as well as its branch in RunCli and its name in
  // FilesToOpen's list.
  if (command == "convert") return kConvertUsage;
  if (command == "voices") return kVoicesUsage;
  if (command == "text") return kTextUsage;
  return kMainUsage;
}

// The "Usage:" lines at the head of `usage`.
std::string_view SynopsisOf(std::string_view usage) {
  std::size_t end = 0;
  while (end < usage.size() && (usage.substr(end).starts_with("Usage: ") ||
                                usage.substr(end).starts_with("       "))) {
    // Steps past one line per pass; min(..., size - 1) + 1 ends the loop on a last line without a
    // newline. For kMainUsage the four lines starting "Usage: " or seven spaces are kept; for
    // kConvertUsage only the first, as "Convert presentations..." matches neither prefix.
    end = std::min(usage.find('\n', end), usage.size() - 1) + 1;
  }
  return usage.substr(0, end);
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

// Flushes `out`: true when everything written to it reached its file; else
// the failure is reported on `err` for `command` and false returned. A full
// disk or a closed pipe must not pass for a complete result.
bool Flushed(std::ostream& out, std::ostream& err, std::string_view command) {
  // A write that failed before (a text longer than the stream's buffer) left
  // its reason in errno; only a flush still to come can give a new one.
  if (out) {
    errno = 0;
    out.flush();
    if (out) return true;
  }
  // When the stream had already failed, errno is whatever that write left (print clears it before
  // writing); 0 means no reason is known, hence "write failed".
  const int e = errno;
  err << "talvorin" << (command.empty() ? "" : " ") << command
      << ": cannot write to standard output: " << (e != 0 ? std::strerror(e) : "write failed")
      << '\n';
  return false;
}

std::vector<std::string> FilesToOpen(int argc, const char* const* argv) {
  // The commands of RunCli; `help` among them, so that it never names a file.
  static constexpr std::string_view kCommands[] = {"convert", "text", "voices", "help"};
  // "talvorin a.pptx b.odp" gives both names, while "talvorin convert x", "talvorin -v x",
  // "talvorin help" and an empty first argument give nothing.
  if (argc < 2) return {};
  const std::string_view first = argv[1];
  if (first.empty() || first.front() == '-' ||
      std::find(std::begin(kCommands), std::end(kCommands), first) != std::end(kCommands)) {
    return {};
  }
  // Every argument from argv[1] on is taken, including later ones that begin with '-'.
  return std::vector<std::string>(argv + 1, argv + argc);
}

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // No command at all: the program's usage goes to the error stream as a usage error.
  if (args.empty()) {
    err << kMainUsage;
    return 2;
  }
  const std::string& command = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Clearing errno here makes the reason Flushed reports come from this write or its flush; the
  // result is the exit status, 0 or 1.
  const auto print = [&](std::string_view text) {
    errno = 0;
    out << text;
    return Flushed(out, err, "") ? 0 : 1;
  };
  // The usage a usage error shows: that of the command used.
  std::string_view usage_command;
  try {
    // --help and --version count only as the first argument; after a command they are that
    // command's options.
    if (IsHelp(command)) return print(kMainUsage);
    if (command == "--version") {
      return print("talvorin " + std::string(config::kVersion) + '\n');
    }
    if (command == "help") {
      if (rest.size() > 1) throw UsageError{"help takes one command at most"};
      if (rest.empty()) return print(kMainUsage);
      // An unknown name gives back kMainUsage, which is how "help frob" is told apart from "help
      // convert".
      if (UsageOf(rest.front()) == kMainUsage) {
        throw UsageError{"unknown command '" + rest.front() + "'"};
      }
      return print(UsageOf(rest.front()));
    }
    if (UsageOf(command) != kMainUsage) {
      // Set before any parsing, so that every error thrown below names this command and shows its
      // synopsis.
      usage_command = command;
      // --help anywhere before a lone "--" asks for the usage alone.
      const auto options_end = std::find(rest.begin(), rest.end(), "--");
      // This comes before the options are parsed, so "convert --volume 500 --help" prints the
      // usage instead of the value error; a bundle such as -qh is left to the parser, which throws
      // HelpRequested.
      if (std::any_of(rest.begin(), options_end, [](const std::string& a) { return IsHelp(a); })) {
        return print(UsageOf(command));
      }
    }
    if (command == "text") return RunText(ParseTextOptions(rest), out, err);
    if (command == "voices") {
      if (!rest.empty()) throw UsageError{"voices takes no arguments"};
      return RunVoices(out, err);
    }
    if (command == "convert") return RunConvert(ParseConvertOptions(rest), out, err);
    // usage_command is still empty here, so the error shows the program's synopsis: "talvorin:
    // unknown command 'frob'", the four Usage lines, then "Try 'talvorin --help'.".
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const HelpRequested&) {
    // Only the parsers throw this, and they run only for known commands, so usage_command names
    // the command whose usage is printed.
    return print(UsageOf(usage_command));
  } catch (const UsageError& e) {
    // For example "talvorin convert: option --jobs needs a value", then "Usage: talvorin convert
    // [OPTION]... PATH...", then "Try 'talvorin convert --help'."; the message is escaped because
    // it can quote arguments holding control characters.
    err << "talvorin" << (usage_command.empty() ? "" : " ") << usage_command << ": "
        << EscapeControls(e.message) << '\n'
        << SynopsisOf(UsageOf(usage_command)) << "Try 'talvorin "
        << (usage_command.empty() ? "" : std::string(usage_command) + " ") << "--help'.\n";
    return 2;
  } catch (const std::exception& e) {
    // Any other exception, whether from set-up or from a command, gets one line and status 2, with
    // no usage.
    err << "talvorin: " << EscapeControls(e.what()) << '\n';
    return 2;
  }
}

}  // namespace talvorin

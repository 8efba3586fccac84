#include "app/cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "app/console_ui.h"
#include "pipeline/child_process.h"
#include "pipeline/conversion_run.h"
#include "pipeline/office_convert.h"
#include "pipeline/presentation_reader.h"
#include "pipeline/run_lock.h"
#include "pipeline/termination.h"
#include "session/session.h"
#include "speech/engine_set.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

constexpr std::string_view kUsage =
    "Usage: talvorin                      open the window\n"
    "       talvorin convert [OPTION]... PATH...\n"
    "                                     convert presentations (files or folders) to MP3\n"
    "       talvorin voices               list the voices: index, name and description\n"
    "       talvorin text [--notes] FILE...\n"
    "                                     print the text that would be spoken\n"
    "       talvorin --help | --version\n"
    "\n"
    "Options of convert:\n"
    "  --out DIR            write the MP3 files into DIR (default: the current folder)\n"
    "  --beside             write each MP3 file beside its presentation\n"
    "  --voice VOICE        voice by index, name or description (see 'talvorin voices';\n"
    "                       default 0)\n"
    "  --volume 0-100       speech volume (default 100)\n"
    "  --rate -10..10       speech rate (default -3)\n"
    "  --ext EXT            extension pattern for folders (default ppt*: *.ppt*)\n"
    "  --notes              speak each slide's speaker notes after its text\n"
    "  --quiet              no progress output\n"
    "\n"
    "Option of text:\n"
    "  --notes              each slide's speaker notes after its text\n"
    "\n"
    "Exit status: 0 every file converted (or read), 1 some were not, 2 usage or set-up error.\n";

// A usage error: printed with a pointer to --help, exit status 2.
struct UsageError {
  std::string message;
};

// Flushes `out`: true when everything written to it reached its file; else
// the failure is reported on `err` for `command` and false returned. A full
// disk or a closed pipe must not pass for a complete result.
bool Flushed(std::ostream& out, std::ostream& err, std::string_view command) {
  // A write that already failed (a text longer than the stream's buffer)
  // keeps its reason.
  if (out) errno = 0;
  out.flush();
  if (out) return true;
  const int e = errno;
  err << "talvorin" << (command.empty() ? "" : " ") << command
      << ": cannot write to standard output: " << (e != 0 ? std::strerror(e) : "write failed")
      << '\n';
  return false;
}

int RunText(const std::vector<std::string>& files, bool notes, std::ostream& out,
            std::ostream& err) {
  if (files.empty()) {
    err << "talvorin text: no file given\n" << kUsage;
    return 2;
  }
  Session session;
  // An interrupted read stops LibreOffice and removes its folder.
  const TerminationHandlers interrupt(
      [](void* s) noexcept { static_cast<Session*>(s)->AbandonRun(); }, &session,
      "\ntalvorin: interrupted\n");
  int status = 0;
  bool first = true;
  std::size_t next = 0;
  // Legacy files share one start of LibreOffice.
  LegacyConversions office(OfficeWatch{&session.Children(), nullptr}, [&files, &next] {
    return std::vector<std::string>(files.begin() + static_cast<std::ptrdiff_t>(next), files.end());
  });
  // Texts of several files are separated by a line feed; a single file's
  // text is printed byte for byte as extracted. The text is written as it
  // is read, so a long one is never held whole.
  struct OutputFailed {  // no std::exception: the reader lets it through
    int errnum;
  };
  bool started = false;    // the current file's text has begun
  auto begin_text = [&] {
    if (started) return;
    if (!first) out << '\n';
    first = false;
    started = true;
  };
  const auto sink = [&](std::string_view piece) {
    begin_text();
    errno = 0;
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) throw OutputFailed{errno};
  };
  for (; next < files.size(); ++next) {
    const std::string& file = files[next];
    started = false;
    try {
      StreamPresentationText(file, sink, &office, notes);
      begin_text();
      if (!Flushed(out, err, "text")) return 1;
    } catch (const OutputFailed& failed) {
      err << "talvorin text: cannot write to standard output: "
          << (failed.errnum != 0 ? std::strerror(failed.errnum) : "write failed") << '\n';
      return 1;
    } catch (const std::exception& e) {
      // Some of its text may be out already; the message ends it.
      if (started && !Flushed(out, err, "text")) return 1;
      err << "talvorin text: " << EscapeControls(e.what()) << '\n';
      status = 1;
    }
  }
  return status;
}

int RunVoices(std::ostream& out, std::ostream& err) {
  Session session;
  const std::vector<VoiceInfo>* voices = nullptr;
  try {
    voices = &session.Voices();
  } catch (const std::exception& e) {
    err << "talvorin voices: " << e.what() << '\n';
    return 2;
  }
  for (std::size_t i = 0; i < voices->size(); ++i) {
    out << i << '\t' << (*voices)[i].name << '\t' << (*voices)[i].description << '\n';
  }
  return Flushed(out, err, "voices") ? 0 : 1;
}

// ---- convert --------------------------------------------------------------

struct ConvertOptions {
  std::optional<std::string> out_folder;
  bool beside = false;
  std::string voice = "0";
  int volume = 100;
  int rate = -3;
  std::string extension = "ppt*";
  bool quiet = false;
  bool notes = false;
  std::vector<std::string> paths;
};

int ParseInt(std::string_view option, std::string_view text, int low, int high) {
  int value = 0;
  // A leading '+' is allowed ("--rate +5"); from_chars takes only '-'.
  const std::string_view digits =
      text.size() > 1 && text[0] == '+' && text[1] != '-' ? text.substr(1) : text;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value < low || value > high) {
    throw UsageError{"invalid value '" + std::string(text) + "' for " + std::string(option) +
                     " (a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ")"};
  }
  return value;
}

ConvertOptions ParseConvertOptions(const std::vector<std::string>& args) {
  ConvertOptions o;
  bool options_done = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      o.paths.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> inline_value;
    if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      inline_value = a.substr(eq + 1);
    }
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (k + 1 >= args.size()) throw UsageError{"option " + name + " needs a value"};
      return args[++k];
    };
    auto no_value = [&] {
      if (inline_value) throw UsageError{"option " + name + " takes no value"};
    };
    if (name == "--out") {
      o.out_folder = value();
      if (o.out_folder->empty()) throw UsageError{"--out needs a folder"};
    } else if (name == "--beside") {
      no_value();
      o.beside = true;
    } else if (name == "--voice") {
      o.voice = value();
    } else if (name == "--volume") {
      o.volume = ParseInt(name, value(), 0, 100);
    } else if (name == "--rate") {
      o.rate = ParseInt(name, value(), -10, 10);
    } else if (name == "--ext") {
      o.extension = value();
      if (o.extension.empty()) throw UsageError{"--ext needs an extension pattern"};
      if (o.extension[0] == '.') o.extension.erase(0, 1);
    } else if (name == "--quiet" || name == "-q") {
      no_value();
      o.quiet = true;
    } else if (name == "--notes") {
      no_value();
      o.notes = true;
    } else {
      throw UsageError{"unknown option '" + a + "'"};
    }
  }
  if (o.beside && o.out_folder) throw UsageError{"--out and --beside cannot be combined"};
  if (o.paths.empty()) throw UsageError{"no presentation or folder given"};
  return o;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// The console user interface of a conversion: progress on standard error,
// a live bar on a terminal, one line per file otherwise.
class ConvertConsole : public ConsoleUi {
 public:
  ConvertConsole(std::ostream& err, const RunState& state, bool quiet, bool live)
      : ConsoleUi(err), state_(state), quiet_(quiet), live_(live) {}

  Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                    const std::string& title) override {
    ClearLine();
    // Quiet means silent when all went well.
    if (quiet_ && text == "Done.") return Answer::kOk;
    return ConsoleUi::MessageBox(text, buttons, icon, title);
  }
  void SetProgressValue(int value) override {
    ConsoleUi::SetProgressValue(value);
    Show();
  }
  void SetProgressText(const std::string& text) override {
    ConsoleUi::SetProgressText(text);
    // Before its first file a waiting run has no progress line to show it in.
    if (text == kWaitingForRunText && !quiet_) {
      ClearLine();
      err_ << "talvorin: " << text << '\n';
      err_.flush();
    }
    Show();
  }
  void Finish() { ClearLine(); }

 private:
  void Show() {
    if (quiet_ || state_.current_file_index <= 0) return;
    const int n = Files().Count();
    const int i = state_.current_file_index;
    if (!live_) {
      if (i != last_file_) {
        last_file_ = i;
        err_ << "talvorin: [" << i << "/" << n << "] "
             << EscapeControls(i <= n ? Files().Item(i) : std::string()) << '\n';
        err_.flush();
      }
      return;
    }
    winsize ws{};
    int width = 80;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) width = ws.ws_col;
    err_ << "\r" << LiveProgressLine(ProgressValue(), i, n, ProgressText(), width) << "\x1b[K";
    err_.flush();
    shown_ = true;
  }
  void ClearLine() {
    if (shown_) {
      err_ << "\r\x1b[K";
      err_.flush();
      shown_ = false;
    }
  }

  const RunState& state_;
  bool quiet_;
  bool live_;
  bool shown_ = false;
  int last_file_ = 0;
};

int RunConvert(const std::vector<std::string>& args, std::ostream& err) {
  const ConvertOptions o = ParseConvertOptions(args);

  Session session;
  // An interrupted run is abandoned: children killed, unfinished output and
  // conversion folders removed. Installed before any thread starts.
  const TerminationHandlers interrupt(
      [](void* s) noexcept { static_cast<Session*>(s)->AbandonRun(); }, &session,
      "\ntalvorin: interrupted\n");
  // Only the chosen voice is looked for; the others are not tried.
  std::optional<int> voice;
  try {
    voice = session.OpenEngineForVoice(o.voice);
  } catch (const std::exception& e) {
    err << "talvorin convert: " << e.what() << '\n';
    return 2;
  }
  if (!voice) {
    err << "talvorin convert: no voice '" << o.voice << "'; 'talvorin voices' lists them\n";
    return 2;
  }
  if (FindOnPath("lame").empty()) {
    err << "talvorin convert: no 'lame' program was found on PATH. Install the Debian package "
           "lame; without it no MP3 file can be made.\n";
    return 2;
  }
  std::string out_folder = o.beside ? std::string() : Absolute(o.out_folder.value_or("."));
  if (!o.beside && !IsFolder(out_folder)) {
    err << "talvorin convert: the output folder '" << out_folder << "' does not exist\n";
    return 2;
  }

  ConvertConsole ui(err, session.State(), o.quiet, ::isatty(STDERR_FILENO) == 1);
  for (const std::string& path : o.paths) {
    const std::string absolute = Absolute(path);
    if (IsFolder(absolute)) {
      session.AddFolderFiles(ui, absolute, "*." + o.extension);
    } else {
      ui.Files().Append(absolute);  // a missing file is reported by the run
    }
  }
  if (ui.Files().Count() == 0) {
    err << "talvorin convert: no presentation found\n";
    return 2;
  }
  // Two presentations that would become the same MP3 file would overwrite
  // one another: the run is refused before any work.
  std::map<std::string, std::string> by_result;
  for (int k = 1; k <= ui.Files().Count(); ++k) {
    const std::string source = ui.Files().Item(k);
    const std::string folder = o.beside ? FolderOf(source) : out_folder + "/";
    const std::string result = std::filesystem::path(
        NormalizeBackslashes(folder + StripExtension(FileNameOf(source)) + ".mp3"))
                                   .lexically_normal()
                                   .string();
    const auto [it, added] = by_result.emplace(result, source);
    if (!added) {
      err << "talvorin convert: '" << EscapeControls(it->second) << "' and '"
          << EscapeControls(source) << "' would both become '" << EscapeControls(result)
          << "'; convert them separately"
          << (o.beside ? "" : " or with --beside") << '\n';
      return 2;
    }
  }

  const FixedRunChoices choices(o.beside ? SaveOption::kBesideSource : SaveOption::kOutputFolder,
                                out_folder, SpeechSettings{o.volume, o.rate, *voice}, o.notes);
  session.Convert(ui, choices);
  ui.Finish();
  return session.NotConverted().empty() ? 0 : 1;
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& command = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    if (command == "--help" || command == "-h") {
      out << kUsage;
      return Flushed(out, err, "") ? 0 : 1;
    }
    if (command == "--version") {
      out << "talvorin " << config::kVersion << '\n';
      return Flushed(out, err, "") ? 0 : 1;
    }
    if (command == "text") {
      std::vector<std::string> files = rest;
      bool notes = false;
      while (!files.empty() && files.front() == "--notes") {
        notes = true;
        files.erase(files.begin());
      }
      if (!files.empty() && files.front() == "--") files.erase(files.begin());
      return RunText(files, notes, out, err);
    }
    if (command == "voices") {
      if (!rest.empty()) throw UsageError{"voices takes no arguments"};
      return RunVoices(out, err);
    }
    if (command == "convert") return RunConvert(rest, err);
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const UsageError& e) {
    err << "talvorin: " << e.message << "\n"
        << "Usage: talvorin convert [OPTION]... PATH... (try 'talvorin --help')\n";
    return 2;
  } catch (const std::exception& e) {
    err << "talvorin: " << e.what() << '\n';
    return 2;
  }
}

}  // namespace talvorin

#include "app/cli.h"

#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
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
  if (command == "convert") return kConvertUsage;
  if (command == "voices") return kVoicesUsage;
  if (command == "text") return kTextUsage;
  return kMainUsage;
}

// A usage error: printed with the usage of the command used, exit
// status 2.
struct UsageError {
  std::string message;
};

// The "Usage:" lines at the head of `usage`.
std::string_view SynopsisOf(std::string_view usage) {
  std::size_t end = 0;
  while (end < usage.size() && (usage.substr(end).starts_with("Usage: ") ||
                                usage.substr(end).starts_with("       "))) {
    end = std::min(usage.find('\n', end), usage.size() - 1) + 1;
  }
  return usage.substr(0, end);
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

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
  const int e = errno;
  err << "talvorin" << (command.empty() ? "" : " ") << command
      << ": cannot write to standard output: " << (e != 0 ? std::strerror(e) : "write failed")
      << '\n';
  return false;
}

// The options of `talvorin text`.
struct TextOptions {
  bool notes = false;
  bool spoken = false;
  std::optional<std::string> voice;
  std::optional<std::string> lexicon;  // none given: the default list, if any
  std::optional<SlideSelection> slides;
  bool skip_hidden = false;
};

int RunText(const std::vector<std::string>& files, TextOptions o, std::ostream& out,
            std::ostream& err) {
  if (files.empty()) throw UsageError{"no file given"};
  if (!o.spoken && (o.voice || o.lexicon || o.slides || o.skip_hidden)) {
    throw UsageError{"--voice, --lexicon, --slides and --skip-hidden need --spoken"};
  }
  // An interrupted read stops LibreOffice and removes its folder.
  SignalEnding ending("\ntalvorin: interrupted\n");
  Session session;
  // On the command line an index means one voice under every locale.
  session.UseFixedVoiceOrder();
  ending.SetAbandon([&session] { session.AbandonRun(); });
  const ScopeGuard release([&ending] { ending.SetAbandon({}); });
  // Each file's text as lines, printed as it is read.
  struct OutputFailed {  // no std::exception: the reading lets it through
    int errnum;
  };
  struct Printer : Session::TextReader {
    const std::vector<std::string>& files;
    std::ostream& out;
    std::ostream& err;
    int status = 0;
    bool started = false;  // the current file's text has begun
    TextLines lines;
    Printer(const std::vector<std::string>& f, std::ostream& o, std::ostream& e)
        : files(f), out(o), err(e) {}
    std::string File(std::size_t index) const {
      return index < files.size() ? files[index] : std::string();
    }
    void Write(const std::string& text) {
      errno = 0;
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      if (!out) throw OutputFailed{errno};
    }
    void Piece(std::string_view piece) override {
      started = true;
      Write(lines.Feed(piece));
    }
    void FileRead(std::size_t) override {
      Write(lines.End());
      started = false;
      if (!Flushed(out, err, "text")) throw OutputFailed{-1};
    }
    void FileFailed(std::size_t index, const std::string& reason) override {
      // Some of its text may be out already; its line is ended first.
      if (started) Write(lines.End());
      if (started && !Flushed(out, err, "text")) throw OutputFailed{-1};
      started = false;
      err << ProblemLine(File(index), reason) << '\n';
      status = 1;
    }
    void Notice(std::size_t index, const std::string& text) override {
      err << ProblemLine(File(index), text) << '\n';
    }
  } printer(files, out, err);
  try {
    if (o.spoken) {
      Session::ScriptChoices choices;
      choices.notes = o.notes;
      choices.slides = o.slides;
      choices.skip_hidden = o.skip_hidden;
      if (!o.lexicon) o.lexicon = Session::DefaultPronunciationList();
      choices.pronunciation_list = *o.lexicon;
      if (!choices.pronunciation_list.empty()) {
        try {
          for (const std::string& problem : Session::CheckPronunciationList(choices.pronunciation_list)) {
            err << "talvorin: " << EscapeControls(choices.pronunciation_list) << ": "
                << EscapeControls(problem) << '\n';
          }
        } catch (const std::exception& e) {
          err << "talvorin text: " << EscapeControls(e.what()) << '\n';
          return 2;
        }
      }
      const std::string voice_choice = o.voice.value_or("0");
      std::optional<int> voice;
      try {
        voice = session.OpenEngineForVoice(voice_choice);
      } catch (const std::exception& e) {
        err << "talvorin text: " << e.what() << '\n';
        return 2;
      }
      if (!voice) {
        err << "talvorin text: no voice '" << EscapeControls(voice_choice)
            << "'; 'talvorin voices' lists them\n";
        return 2;
      }
      choices.voice = *voice;
      session.ReadSpokenTexts(files, choices, printer);
    } else {
      session.ReadTexts(files, o.notes, printer);
    }
  } catch (const OutputFailed& failed) {
    // Told already when a flush failed.
    if (failed.errnum >= 0) {
      err << "talvorin text: cannot write to standard output: "
          << (failed.errnum != 0 ? std::strerror(failed.errnum) : "write failed") << '\n';
    }
    return 1;
  }
  return printer.status;
}

int RunVoices(std::ostream& out, std::ostream& err) {
  Session session;
  session.UseFixedVoiceOrder();
  const std::vector<VoiceInfo>* voices = nullptr;
  try {
    voices = &session.Voices();
  } catch (const std::exception& e) {
    err << "talvorin voices: " << e.what() << '\n';
    return 2;
  }
  for (std::size_t i = 0; i < voices->size(); ++i) {
    const VoiceInfo& voice = (*voices)[i];
    out << i << '\t' << voice.name << '\t' << (voice.language.empty() ? "-" : voice.language)
        << '\t' << voice.description << '\n';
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
  int bitrate = 0;  // 0: the encoder's own choice
  // The file name patterns a folder gives, ';'-separated (see --ext).
  std::string patterns = "*.ppt*;*.pps*;*.pot*;*.odp;*.fodp;*.otp";
  bool quiet = false;
  bool notes = false;
  std::optional<SlideSelection> slides;
  bool skip_hidden = false;
  std::optional<std::string> lexicon;  // none given: the default list, if any
  int slide_pause_ms = 0;
  TranscriptFormat transcript = TranscriptFormat::kNone;
  bool follow_links = false;
  std::optional<std::string> files_from;
  bool null_separated = false;
  std::string base;
  bool update = false;
  int shard = 0;  // 1..shards; 0: every input
  int shards = 0;
  bool dry_run = false;
  std::optional<std::string> report;
  std::optional<std::string> events;
  int jobs = 0;  // 0: one per processor
  // Set in a job of a batch (see RunJobBatch): the batch's process, which
  // holds the lock on its run folder, and the folder to do this job's work in.
  pid_t batch_parent = 0;
  std::string job_folder;
  std::string kept_conversions;  // the batch's kept conversions (empty: none)
  std::vector<std::string> paths;
};

// The hidden option that makes `convert` one job of a batch: PID FOLDER
// KEPT, KEPT the folder of the batch's kept conversions (empty: none).
constexpr char kAsJobOption[] = "--as-job";
constexpr int kMaxJobs = Session::kMaxParallelJobs;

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

// Seconds from 0 to `high` with up to three decimals ("2", "0.5"), in
// milliseconds.
int ParseMilliseconds(std::string_view option, std::string_view text, int high) {
  const auto invalid = [&] {
    return UsageError{"invalid value '" + std::string(text) + "' for " + std::string(option) +
                      " (seconds from 0 to " + std::to_string(high) + ", such as 1.5)"};
  };
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (whole.empty() || whole.size() > 3 || !digits(whole) || fraction.size() > 3 || !digits(fraction) ||
      (dot != std::string_view::npos && fraction.empty())) {
    throw invalid();
  }
  int value = std::stoi(std::string(whole)) * 1000;
  int scale = 100;
  for (const char c : fraction) {
    value += (c - '0') * scale;
    scale /= 10;
  }
  if (value > high * 1000) throw invalid();
  return value;
}

// One of the bit rates the encoder allows at the results' sample rate.
int ParseBitrate(std::string_view text) {
  std::string allowed;
  for (const int rate : kMp3Bitrates) {
    allowed += (allowed.empty() ? "" : ", ") + std::to_string(rate);
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() ||
      std::find(std::begin(kMp3Bitrates), std::end(kMp3Bitrates), value) == std::end(kMp3Bitrates)) {
    throw UsageError{"invalid value '" + std::string(text) + "' for --bitrate (one of " + allowed +
                     ")"};
  }
  return value;
}

// "pptx,.odp, *.ppt*" -> "*.pptx;*.odp;*.ppt*".
std::string ExtensionPatterns(std::string_view list) {
  std::string patterns;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    std::string_view ext = list.substr(start, end - start);
    start = end + 1;
    while (!ext.empty() && ext.front() == ' ') ext.remove_prefix(1);
    while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
    if (ext.starts_with("*.")) ext.remove_prefix(2);
    if (ext.starts_with(".")) ext.remove_prefix(1);
    if (ext.empty() || ext.find_first_of(";/") != std::string_view::npos) {
      throw UsageError{"invalid value '" + std::string(list) +
                       "' for --ext (extensions separated by commas, e.g. pptx,odp)"};
    }
    patterns += (patterns.empty() ? "*." : ";*.") + std::string(ext);
  }
  return patterns;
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
    } else if (name == "--bitrate") {
      o.bitrate = ParseBitrate(value());
    } else if (name == "--ext") {
      o.patterns = ExtensionPatterns(value());
    } else if (name == "--jobs" || name == "-j") {
      o.jobs = ParseInt(name, value(), 1, kMaxJobs);
    } else if (name == kAsJobOption && !inline_value && k + 3 < args.size()) {
      o.batch_parent = ParseInt(name, args[++k], 1, std::numeric_limits<int>::max());
      o.job_folder = args[++k];
      o.kept_conversions = args[++k];
    } else if (name == "--quiet" || name == "-q") {
      no_value();
      o.quiet = true;
    } else if (name == "--notes") {
      no_value();
      o.notes = true;
    } else if (name == "--slides") {
      const std::string text = value();
      std::string reason;
      o.slides = SlideSelection::Parse(text, reason);
      if (!o.slides) throw UsageError{"invalid value '" + text + "' for --slides (" + reason + ")"};
    } else if (name == "--skip-hidden") {
      no_value();
      o.skip_hidden = true;
    } else if (name == "--lexicon") {
      o.lexicon = value();
    } else if (name == "--slide-pause") {
      o.slide_pause_ms = ParseMilliseconds(name, value(), kMaxPauseMilliseconds / 1000);
    } else if (name == "--transcript") {
      const std::string text = value();
      const std::optional<TranscriptFormat> format = ParseTranscriptFormat(text);
      if (!format) throw UsageError{"invalid value '" + text + "' for --transcript (vtt, srt or lrc)"};
      o.transcript = *format;
    } else if (name == "--follow-links") {
      no_value();
      o.follow_links = true;
    } else if (name == "--files-from") {
      o.files_from = value();
      if (o.files_from->empty()) throw UsageError{"--files-from needs a file"};
    } else if (name == "--null" || name == "-0") {
      no_value();
      o.null_separated = true;
    } else if (name == "--base") {
      o.base = value();
      if (o.base.empty()) throw UsageError{"--base needs a folder"};
    } else if (name == "--update" || name == "-u") {
      no_value();
      o.update = true;
    } else if (name == "--shard") {
      const std::string text = value();
      const std::size_t slash = text.find('/');
      if (slash == std::string::npos) {
        throw UsageError{"invalid value '" + text + "' for --shard (K/N, 1 <= K <= N)"};
      }
      o.shards = ParseInt("--shard's N", text.substr(slash + 1), 1,
                          std::numeric_limits<int>::max());
      o.shard = ParseInt("--shard's K", text.substr(0, slash), 1, o.shards);
    } else if (name == "--dry-run" || name == "-n") {
      no_value();
      o.dry_run = true;
    } else if (name == "--report") {
      o.report = value();
      if (o.report->empty()) throw UsageError{"--report needs a file"};
    } else if (name == "--events") {
      o.events = value();
      if (o.events->empty()) throw UsageError{"--events needs a file"};
    } else {
      throw UsageError{"unknown option '" + a + "'"};
    }
  }
  if (o.beside && o.out_folder) throw UsageError{"--out and --beside cannot be combined"};
  if (o.paths.empty() && !o.files_from) throw UsageError{"no presentation or folder given"};
  if (o.null_separated && !o.files_from) throw UsageError{"--null goes with --files-from"};
  if (!o.base.empty() && o.beside) throw UsageError{"--base and --beside cannot be combined"};
  if (o.events && o.report && *o.events == "-" && *o.report == "-") {
    throw UsageError{"--events and --report cannot both write to standard output"};
  }
  return o;
}

// The console of a conversion: the run's events rendered on standard error,
// one line per problem ("talvorin: FILE: reason"); on a terminal a live
// line shows the file being converted, how far it is, the files done and
// the time left, and is cleared at the end; otherwise one line is written
// per finished file. For a batch of jobs (see RunJobBatch) a terminal shows
// every running file's state below the count of finished ones; the jobs'
// messages come in input order.
class ConvertConsole : public ConsoleUi, public RunListener, public BatchDisplay {
 public:
  ConvertConsole(std::ostream& err, bool quiet, bool live)
      : ConsoleUi(err), quiet_(quiet), live_(live), start_(Clock::now()) {}

  // Told of each input as it ends (the run's 1-based entry), with how it
  // ended and the seconds it took.
  using FileDone = std::function<void(const FileResult& result, double seconds)>;
  void OnFileDone(FileDone done) { file_done_ = std::move(done); }
  // Every event of the run is handed on to `also` as well (--events).
  void AlsoTell(RunListener* also) { also_ = also; }

  // --- The run's events -------------------------------------------------
  void RunStarted(const std::vector<std::string>& files) override {
    if (also_ != nullptr) also_->RunStarted(files);
  }
  void FileStarted(int index, int count, const std::string& source) override {
    if (also_ != nullptr) also_->FileStarted(index, count, source);
    started_[index] = Clock::now();
    problems_.FileStarted(source);
    count_ = count;
    status_.file_count = count;
    status_.file = FileNameOf(source);
    status_.phase.clear();
    status_.percent = -1;
    Redraw();
  }
  void PhaseStarted(int index, RunPhase phase) override {
    if (also_ != nullptr) also_->PhaseStarted(index, phase);
    status_.phase = PhaseName(phase);
    Redraw();
  }
  void Progress(const FileProgress& progress) override {
    if (also_ != nullptr) also_->Progress(progress);
    file_fraction_ = progress.total > 0 ? static_cast<double>(progress.done) / progress.total : 0;
    status_.percent = static_cast<int>(file_fraction_ * 100);
    status_.seconds_left = progress.seconds_left;
    Redraw();
  }
  void FileFinished(const FileResult& result) override {
    if (also_ != nullptr) also_->FileFinished(result);
    Line(problems_.ForFinished(result));
    ++status_.files_done;
    status_.file.clear();
    status_.phase.clear();
    status_.percent = -1;
    file_fraction_ = 0;
    if (!quiet_ && !live_) Line(FinishedLine(result.index, count_, result.source, result.outcome));
    if (file_done_) file_done_(result, Seconds(result.index));
    Redraw();
  }
  void Notice(const RunNotice& notice) override {
    if (also_ != nullptr) also_->Notice(notice);
    Line(problems_.ForNotice(notice));
  }
  void RunFinished(const RunSummary& summary) override {
    if (also_ != nullptr) also_->RunFinished(summary);
  }

  // --- The console as the batch's display -----------------------------------
  void Finish() { ClearLines(); }

  void JobState(int entry, const std::string& state) override {
    started_.try_emplace(entry, Clock::now());
    states_[entry] = state;
    Redraw();
  }
  void JobProgress(int entry, const FileProgress& progress) override {
    if (also_ != nullptr) also_->Progress(progress);
    fractions_[entry] = progress.total > 0 ? static_cast<double>(progress.done) / progress.total : 0;
    Redraw();
  }
  void JobFinished(int entry, const FileResult& result) override {
    states_.erase(entry);
    fractions_.erase(entry);
    ++status_.files_done;
    seconds_[entry] = Seconds(entry);
    if (!quiet_ && !live_) {
      Line(FinishedLine(entry, Files().Count(), Files().Item(entry), result.outcome));
    }
    Redraw();
  }
  void JobMessages(int entry, const std::string& text, const FileResult& result) override {
    if (!text.empty()) {
      ClearLines();
      // Written by the job's own console already; control characters stay
      // escaped whatever else reached its standard error.
      err_ << ToConsoleText(text);
      if (text.back() != '\n') err_ << '\n';
      err_.flush();
    }
    // Why the file was not (wholly) converted, unless the job told it: a job
    // that could not start, or that a signal ended, cannot.
    const std::string problem = ProblemLine(result.source, result.reason);
    if (result.outcome != FileOutcome::kConverted &&
        ToConsoleText(text).find(problem + "\n") == std::string::npos) {
      Line(problem);
    }
    if (also_ != nullptr) also_->FileFinished(result);
    if (file_done_) file_done_(result, seconds_[entry]);
    Redraw();
  }

 private:
  int Width() const {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) return ws.ws_col;
    return 80;
  }
  // Writes one line (none when empty), the live lines kept below it.
  void Line(const std::string& line) {
    if (line.empty()) return;
    ClearLines();
    err_ << line << '\n';
    err_.flush();
    Redraw();
  }
  void Draw(const std::vector<std::string>& lines) {
    ClearLines();
    for (std::size_t k = 0; k < lines.size(); ++k) {
      std::string fitted;
      for (char c : lines[k]) fitted += (static_cast<unsigned char>(c) < 32) ? ' ' : c;
      // Cut to the terminal's width, so that it never wraps.
      if (static_cast<int>(Utf8CharCount(fitted)) > Width() - 1) {
        std::size_t cut = 0;
        for (int kept = 0; cut < fitted.size(); ++cut) {
          if ((static_cast<unsigned char>(fitted[cut]) & 0xC0) != 0x80 && kept++ == Width() - 1) break;
        }
        fitted.resize(cut);
      }
      err_ << (k == 0 ? "\r" : "\n") << fitted << "\x1b[K";
    }
    err_.flush();
    shown_lines_ = static_cast<int>(lines.size());
  }
  // How far a batch is, 0..1: the files done and the share of each running
  // job's file.
  double BatchDone() {
    const int count = std::max(status_.file_count, Files().Count());
    if (count <= 0) return 0;
    double running = 0;
    for (const auto& [entry, fraction] : fractions_) running += fraction;
    return (status_.files_done + running) / count;
  }
  void Redraw() {
    if (quiet_ || !live_) return;
    LiveStatus status = status_;
    status.file_count = std::max(status.file_count, Files().Count());
    if (!states_.empty()) {
      // A batch: its own estimate from the share done.
      status.seconds_left =
          SecondsLeft(std::chrono::duration<double>(Clock::now() - start_).count(), BatchDone());
    }
    if (states_.empty() && status.file.empty()) {
      // Between files, and after the last one, nothing is shown.
      if (status.files_done == 0 || status.files_done >= status.file_count) return ClearLines();
    }
    std::vector<std::string> lines = {LiveStatusLine(status, Width())};
    const int n = Files().Count();
    for (const auto& [entry, state] : states_) {
      std::string line = "  [" + std::to_string(entry) + "/" + std::to_string(n) + "] " +
                         EscapeControls(FileNameOf(Files().Item(entry))) + ": " + state;
      if (const auto it = fractions_.find(entry); it != fractions_.end()) {
        line += " " + std::to_string(static_cast<int>(it->second * 100)) + "%";
      }
      lines.push_back(line);
    }
    Draw(lines);
  }
  void ClearLines() {
    if (shown_lines_ == 0) return;
    if (shown_lines_ > 1) err_ << "\x1b[" << (shown_lines_ - 1) << "A";
    err_ << "\r\x1b[J";
    err_.flush();
    shown_lines_ = 0;
  }

  using Clock = std::chrono::steady_clock;
  double Seconds(int entry) const {
    const auto it = started_.find(entry);
    if (it == started_.end()) return 0;
    return std::chrono::duration<double>(Clock::now() - it->second).count();
  }

  bool quiet_;
  bool live_;
  Clock::time_point start_;
  FileDone file_done_;
  RunListener* also_ = nullptr;
  RunProblems problems_;
  LiveStatus status_;
  double file_fraction_ = 0;
  std::map<int, Clock::time_point> started_;
  std::map<int, double> seconds_;
  std::map<int, double> fractions_;  // of each running job's file
  int shown_lines_ = 0;
  int count_ = 0;
  std::map<int, std::string> states_;  // running entries of a batch
};

// The console of a job of a batch: its problems go to standard error as
// lines, for the batch to hand on in input order; its run's events go to
// standard output as JSON lines (see run_event_json.h), from which the
// batch learns its phases, progress and how its file ended. The closing
// summary is the batch's to give.
class JobConsole : public ConsoleUi, public RunListener {
 public:
  explicit JobConsole(std::ostream& err)
      : ConsoleUi(err), events_([](const std::string& line) {
          // The batch may be gone; the job goes on regardless.
          [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        }) {}

  void FileStarted(int index, int count, const std::string& source) override {
    problems_.FileStarted(source);
    events_.FileStarted(index, count, source);
  }
  void PhaseStarted(int index, RunPhase phase) override { events_.PhaseStarted(index, phase); }
  void Progress(const FileProgress& progress) override { events_.Progress(progress); }
  void FileFinished(const FileResult& result) override {
    outcome_ = result.outcome;
    Line(problems_.ForFinished(result));
    events_.FileFinished(result);
  }
  void Notice(const RunNotice& notice) override { Line(problems_.ForNotice(notice)); }
  // The job's exit status for its batch.
  int Status() const {
    switch (outcome_) {
      case FileOutcome::kConverted: return 0;
      case FileOutcome::kPartsLeftOut: return kJobPartsLeftOutStatus;
      case FileOutcome::kNotConverted: break;
    }
    return 1;
  }

 private:
  void Line(const std::string& line) {
    if (line.empty()) return;
    err_ << line << '\n';
    err_.flush();
  }

  RunProblems problems_;
  JsonEventWriter events_;
  FileOutcome outcome_ = FileOutcome::kNotConverted;
};

// Ties this process to the batch that started it as a job: it ends when the
// batch's process ends, and does its work in its own folder. False when the
// batch is gone already.
bool BecomeJob(const ConvertOptions& o) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != o.batch_parent) return false;
  // The legacy files the batch converted for its jobs.
  if (!o.kept_conversions.empty()) Session::UseKeptConversions(o.kept_conversions);
  return true;
}

// The slides read and the pronunciation list, as the options give them.
void ChooseReading(FixedRunChoices& choices, const ConvertOptions& o) {
  choices.ReadSlides(o.slides, o.skip_hidden);
  // RunConvert told the list's problems once for the whole command.
  choices.SetPronunciationList(o.lexicon.value_or(""), false);
  choices.SetSlidePause(o.slide_pause_ms);
  choices.SetTranscript(o.transcript);
}

// Converts `placements` in this process or, with more than one of them
// and more than one job allowed, in job processes. False when a result
// folder could not be made (told on the console).
bool ConvertPlacements(Session& session, ConvertConsole& ui, std::ostream& err,
                       const ConvertOptions& o,
                       const std::vector<ResultPlacement>& placements,
                       const std::string& out_folder, const SpeechSettings& speech, int voice) {
  const SaveOption save = o.beside ? SaveOption::kBesideSource : SaveOption::kOutputFolder;
  FixedRunChoices choices(save, out_folder, speech, o.notes);
  choices.SetBitrate(o.bitrate);
  ChooseReading(choices, o);
  if (!o.beside) {
    try {
      MakeResultFolders(placements, out_folder);
    } catch (const std::exception& e) {
      err << "talvorin convert: " << EscapeControls(e.what()) << '\n';
      return false;
    }
    for (const ResultPlacement& p : placements) {
      if (p.folder != out_folder) choices.PlaceIn(p.source, p.folder);
    }
  }
  std::vector<std::string> sources;
  for (const ResultPlacement& p : placements) sources.push_back(p.source);
  const int count = static_cast<int>(placements.size());
  const int jobs = std::min(o.jobs > 0 ? o.jobs : std::min(UsableCores(), kMaxJobs), count);
  if (jobs <= 1) {
    session.StartConversion(ui, choices, std::move(sources));
    session.WaitForConversion();
    return true;
  }
  const std::string parent = std::to_string(::getpid());
  // By name: the position is one in the engine opened for this voice.
  const std::string voice_name = session.OpenVoice(voice).name;
  const Session::BatchJobCommand command = [&](int entry, const std::string& job_folder,
                                               const std::string& kept) {
    const ResultPlacement& p = placements[static_cast<std::size_t>(entry) - 1];
    std::vector<std::string> argv = {
        "/proc/self/exe", "convert", kAsJobOption, parent, job_folder, kept,
        "--jobs", std::to_string(jobs), "--voice", voice_name,
        "--volume", std::to_string(o.volume), "--rate", std::to_string(o.rate)};
    if (o.notes) argv.push_back("--notes");
    if (o.bitrate != 0) argv.insert(argv.end(), {"--bitrate", std::to_string(o.bitrate)});
    if (o.slides) argv.insert(argv.end(), {"--slides", o.slides->Text()});
    if (o.skip_hidden) argv.push_back("--skip-hidden");
    // The list as the batch resolved it ("": none, not even the default).
    argv.insert(argv.end(), {"--lexicon", o.lexicon.value_or("")});
    if (o.slide_pause_ms > 0) {
      argv.insert(argv.end(), {"--slide-pause", SecondsText(o.slide_pause_ms)});
    }
    if (o.transcript != TranscriptFormat::kNone) {
      argv.insert(argv.end(), {"--transcript", TranscriptFormatName(o.transcript)});
    }
    if (o.beside) {
      argv.push_back("--beside");
    } else {
      argv.insert(argv.end(), {"--out", p.folder});
    }
    argv.insert(argv.end(), {"--", p.source});
    return argv;
  };
  session.ConvertInJobs(ui, sources, jobs, command, ui);
  return true;
}

// Where a command writes lines as they come: standard output for "-",
// else a file made at `name` (see CreateInPlace). Throws talvorin::Error
// when the file cannot be made; a line that cannot be written later is
// told once on `err`, and the lines after it are dropped.
using LineSink = std::function<void(const std::string& line)>;
LineSink LinesTo(const std::string& name, std::ostream& out, std::ostream& err) {
  if (name == "-") {
    return [&out](const std::string& line) {
      out << line;
      out.flush();
    };
  }
  auto fd = std::make_shared<Fd>(CreateInPlace(name));
  return [fd, name, &err](const std::string& line) {
    if (fd->get() < 0) return;
    try {
      WriteAll(fd->get(), line, name);
    } catch (const std::exception& e) {
      err << "talvorin convert: " << EscapeControls(e.what()) << '\n';
      *fd = Fd(-1);
    }
  };
}

int RunConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ConvertOptions o = ParseConvertOptions(args);
  const bool as_job = o.batch_parent != 0;
  if (as_job && (o.paths.size() != 1 || !BecomeJob(o))) return 1;
  // The pronunciation list: the one named, else the user's own if any. One
  // that cannot be read is a set-up error; a line it skips is told once.
  if (!o.lexicon) o.lexicon = Session::DefaultPronunciationList();
  if (!o.lexicon->empty() && !as_job) {
    try {
      for (const std::string& problem : Session::CheckPronunciationList(*o.lexicon)) {
        err << "talvorin: " << EscapeControls(*o.lexicon) << ": " << EscapeControls(problem)
            << "; the line is skipped\n";
      }
    } catch (const std::exception& e) {
      err << "talvorin convert: " << EscapeControls(e.what()) << '\n';
      return 2;
    }
  }

  // An interrupted run is abandoned: children killed, unfinished output and
  // conversion folders removed. Installed before any thread starts. A job
  // leaves the note to its batch.
  SignalEnding ending(as_job ? nullptr : "\ntalvorin: interrupted\n");
  Session session;
  session.UseFixedVoiceOrder();
  ending.SetAbandon([&session] { session.AbandonRun(); });
  const ScopeGuard release([&ending] { ending.SetAbandon({}); });
  // A job works in the folder its batch gave it: everything there, the lock
  // included, is this job's.
  if (as_job) session.UseWorkFolder(o.job_folder);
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
  // No encoder, or a work folder that cannot be used, is a set-up error,
  // told before any work instead of once for every file.
  try {
    session.CheckEncoder();
    if (const std::string notice = session.CheckWorkFolder(); !notice.empty()) {
      err << "talvorin convert: " << EscapeControls(notice) << '\n';
    }
  } catch (const std::exception& e) {
    err << "talvorin convert: " << EscapeControls(e.what()) << '\n';
    return 2;
  }
  std::string out_folder = o.beside ? std::string() : AbsolutePath(o.out_folder.value_or("."));
  if (!o.beside && !IsFolder(out_folder)) {
    err << "talvorin convert: the output folder '" << EscapeControls(out_folder)
        << (FileExists(out_folder) ? "' is not a folder\n" : "' does not exist\n");
    return 2;
  }
  const SaveOption save = o.beside ? SaveOption::kBesideSource : SaveOption::kOutputFolder;
  const SpeechSettings speech{o.volume, o.rate, *voice};

  if (as_job) {
    JobConsole ui(err);
    FixedRunChoices choices(save, out_folder, speech, o.notes);
    choices.SetBitrate(o.bitrate);
    ChooseReading(choices, o);
    // The batch's jobs share the processors.
    choices.SetEncoderPieces(std::max(1, UsableCores() / std::max(1, o.jobs)));
    session.StartConversion(ui, choices, {o.paths.front()});
    session.WaitForConversion();
    return ui.Status();
  }

  ConvertConsole ui(err, o.quiet, ::isatty(STDERR_FILENO) == 1);
  std::vector<std::string> inputs = o.paths;
  if (o.files_from) {
    std::ifstream list_file;
    if (*o.files_from != "-") {
      list_file.open(*o.files_from, std::ios::binary);
      if (!list_file) {
        err << "talvorin convert: cannot read the list '" << EscapeControls(*o.files_from)
            << "': " << std::strerror(errno) << '\n';
        return 2;
      }
    }
    std::istream& list = *o.files_from == "-" ? std::cin : list_file;
    for (std::string line; std::getline(list, line, o.null_separated ? '\0' : '\n');) {
      if (!line.empty()) inputs.push_back(line);
    }
    if (inputs.empty()) {
      err << "talvorin convert: no presentation found\n";
      return 2;
    }
  }
  PlacementRules rules;
  rules.pattern = o.patterns;
  rules.follow_links = o.follow_links;
  rules.beside = o.beside;
  rules.out_folder = out_folder;
  rules.base = o.base;
  std::vector<std::string> empty_folders;
  std::vector<ResultPlacement> placements;
  try {
    placements = PlaceResults(session, ui.Files(), ui, inputs, rules, &empty_folders);
  } catch (const OutsideBase& outside) {
    err << "talvorin convert: '" << EscapeControls(outside.source) << "' is not below --base '"
        << EscapeControls(o.base) << "'\n";
    return 2;
  }
  if (placements.empty()) {
    err << "talvorin convert: no presentation found\n";
    return 2;
  }
  // A folder that gave nothing beside inputs that did is named, not passed
  // over in silence.
  for (const std::string& folder : empty_folders) {
    err << "talvorin: " << EscapeControls(folder) << ": no presentation ("
        << EscapeControls(o.patterns) << ")\n";
  }
  // Two presentations that would become the same MP3 file would overwrite
  // one another: the run is refused before any work, whichever shard it is.
  if (const std::optional<SameResult> same = FindSameResult(placements)) {
    err << "talvorin convert: '" << EscapeControls(same->first) << "' and '"
        << EscapeControls(same->second) << "' would both become '"
        << EscapeControls(same->result) << "'; convert them separately"
        << (o.beside ? "" : " or with --beside") << '\n';
    return 2;
  }
  if (o.shards > 0) placements = ShardOf(placements, o.shard, o.shards);

  // What each input will be: skipped when its result can stand.
  const std::string settings =
      ResultSettingsText(session.OpenVoice(*voice).name, speech, o.notes, o.bitrate,
                         ReadingChoicesText(o.slides, o.skip_hidden, o.lexicon.value_or(""),
                                            o.slide_pause_ms, o.transcript));
  std::vector<InputReport> reports;
  std::vector<ResultPlacement> to_convert;
  std::vector<std::size_t> report_of;  // the report of each input to convert
  for (const ResultPlacement& p : placements) {
    InputReport r;
    r.source = p.source;
    r.output = ResultPath(p);
    r.bitrate = o.bitrate != 0 ? o.bitrate : kDefaultMp3Bitrate;
    if (o.update && ResultUpToDate(p, settings, o.transcript)) {
      r.status = InputStatus::kSkipped;
      AddResultFacts(r);
    } else {
      report_of.push_back(reports.size());
      to_convert.push_back(p);
    }
    reports.push_back(std::move(r));
  }
  if (o.dry_run) {
    for (const InputReport& r : reports) {
      out << EscapeControls(r.source)
          << (r.status == InputStatus::kSkipped ? " (up to date, skipped)" : " -> " + EscapeControls(r.output))
          << '\n';
    }
    out.flush();
    return out ? 0 : 1;
  }

  // The report and the events, each to standard output or to a file of
  // the command's own at the name given.
  LineSink report_sink;
  LineSink events_sink;
  try {
    if (o.report) report_sink = LinesTo(*o.report, out, err);
    if (o.events) events_sink = LinesTo(*o.events, out, err);
  } catch (const std::exception& e) {
    err << "talvorin convert: " << EscapeControls(e.what()) << '\n';
    return 2;
  }
  JsonEventWriter events(events_sink);
  if (events_sink) ui.AlsoTell(&events);
  InputReports written(std::move(reports), [&report_sink](const InputReport& r) {
    if (report_sink) report_sink(ReportLine(r));
  });
  ui.OnFileDone([&](const FileResult& result, double seconds) {
    // An interrupted run's report holds what finished before the signal:
    // whatever ends after it was stopped, not done.
    if (session.Abandoned()) return;
    const int entry = result.index;
    if (entry < 1 || static_cast<std::size_t>(entry) > report_of.size()) return;
    const std::size_t index = report_of[static_cast<std::size_t>(entry) - 1];
    InputReport& r = written.At(index);
    r.status = result.outcome == FileOutcome::kConverted     ? InputStatus::kConverted
               : result.outcome == FileOutcome::kPartsLeftOut ? InputStatus::kPartial
                                                              : InputStatus::kFailed;
    r.reason = result.reason;
    r.seconds = seconds;
    if (r.status != InputStatus::kFailed) AddResultFacts(r);
    written.Done(index);
  });

  const auto started = std::chrono::steady_clock::now();
  if (!to_convert.empty()) {
    // The console shows the inputs that are converted, numbered among them.
    ui.Files().Clear();
    for (const ResultPlacement& p : to_convert) ui.Files().Append(p.source);
    if (!ConvertPlacements(session, ui, err, o, to_convert, out_folder, speech, *voice)) return 2;
  }
  ui.Finish();

  int converted = 0, skipped = 0, failed = 0, partial = 0;
  double audio = 0;
  for (const InputReport& r : written.All()) {
    switch (r.status) {
      case InputStatus::kConverted: ++converted; break;
      case InputStatus::kSkipped: ++skipped; break;
      case InputStatus::kPartial: ++partial; break;
      case InputStatus::kFailed: ++failed; break;
    }
    if (r.status != InputStatus::kSkipped) audio += r.audio_seconds;
  }
  if (!o.quiet) {
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    err << "talvorin: " << converted << " converted, " << skipped << " skipped, " << failed
        << " failed" << (partial > 0 ? ", " + std::to_string(partial) + " with parts left out" : "")
        << "; " << DurationText(audio) << " of audio in " << DurationText(took) << '\n';
  }
  if (failed > 0 || !session.NotConverted().empty()) return 1;
  return partial > 0 || !session.PartsLeftOut().empty() ? kJobPartsLeftOutStatus : 0;
}

}  // namespace

std::vector<std::string> FilesToOpen(int argc, const char* const* argv) {
  // The commands of RunCli; `help` among them, so that it never names a file.
  static constexpr std::string_view kCommands[] = {"convert", "text", "voices", "help"};
  if (argc < 2) return {};
  const std::string_view first = argv[1];
  if (first.empty() || first.front() == '-' ||
      std::find(std::begin(kCommands), std::end(kCommands), first) != std::end(kCommands)) {
    return {};
  }
  return std::vector<std::string>(argv + 1, argv + argc);
}

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    err << kMainUsage;
    return 2;
  }
  const std::string& command = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  const auto print = [&](std::string_view text) {
    errno = 0;
    out << text;
    return Flushed(out, err, "") ? 0 : 1;
  };
  // The usage a usage error shows: that of the command used.
  std::string_view usage_command;
  try {
    if (IsHelp(command)) return print(kMainUsage);
    if (command == "--version") {
      return print("talvorin " + std::string(config::kVersion) + '\n');
    }
    if (command == "help") {
      if (rest.size() > 1) throw UsageError{"help takes one command at most"};
      if (rest.empty()) return print(kMainUsage);
      if (UsageOf(rest.front()) == kMainUsage) {
        throw UsageError{"unknown command '" + rest.front() + "'"};
      }
      return print(UsageOf(rest.front()));
    }
    if (UsageOf(command) != kMainUsage) {
      usage_command = command;
      // --help anywhere before a lone "--" asks for the usage alone.
      const auto options_end = std::find(rest.begin(), rest.end(), "--");
      if (std::any_of(rest.begin(), options_end, [](const std::string& a) { return IsHelp(a); })) {
        return print(UsageOf(command));
      }
    }
    if (command == "text") {
      TextOptions o;
      std::size_t k = 0;
      for (; k < rest.size(); ++k) {
        const std::string& a = rest[k];
        if (a == "--") {
          ++k;
          break;
        }
        if (a.size() < 2 || a[0] != '-') break;
        std::string name = a;
        std::optional<std::string> inline_value;
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
          name = a.substr(0, eq);
          inline_value = a.substr(eq + 1);
        }
        const auto value = [&]() -> std::string {
          if (inline_value) return *inline_value;
          if (k + 1 >= rest.size()) throw UsageError{"option " + name + " needs a value"};
          return rest[++k];
        };
        const auto flag = [&](bool& set) {
          if (inline_value) throw UsageError{"option " + name + " takes no value"};
          set = true;
        };
        if (name == "--notes") {
          flag(o.notes);
        } else if (name == "--spoken") {
          flag(o.spoken);
        } else if (name == "--skip-hidden") {
          flag(o.skip_hidden);
        } else if (name == "--voice") {
          o.voice = value();
        } else if (name == "--lexicon") {
          o.lexicon = value();
        } else if (name == "--slides") {
          const std::string text = value();
          std::string reason;
          o.slides = SlideSelection::Parse(text, reason);
          if (!o.slides) throw UsageError{"invalid value '" + text + "' for --slides (" + reason + ")"};
        } else {
          throw UsageError{"unknown option '" + a + "'"};
        }
      }
      return RunText(std::vector<std::string>(rest.begin() + static_cast<std::ptrdiff_t>(k), rest.end()),
                     std::move(o), out, err);
    }
    if (command == "voices") {
      if (!rest.empty()) throw UsageError{"voices takes no arguments"};
      return RunVoices(out, err);
    }
    if (command == "convert") return RunConvert(rest, out, err);
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const UsageError& e) {
    err << "talvorin" << (usage_command.empty() ? "" : " ") << usage_command << ": "
        << EscapeControls(e.message) << '\n'
        << SynopsisOf(UsageOf(usage_command)) << "Try 'talvorin "
        << (usage_command.empty() ? "" : std::string(usage_command) + " ") << "--help'.\n";
    return 2;
  } catch (const std::exception& e) {
    err << "talvorin: " << EscapeControls(e.what()) << '\n';
    return 2;
  }
}

}  // namespace talvorin

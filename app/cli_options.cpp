#include "app/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/work_text.h"
#include "session/session.h"

namespace talvorin {
namespace {

std::string InvalidValue(std::string_view option, std::string_view text, std::string_view wanted) {
  return "invalid value '" + std::string(text) + "' for " + std::string(option) + " (" +
         std::string(wanted) + ")";
}

// The whole number `text` from `low` to `high`, a '+' allowed before it
// ("--rate +5"); none when it is not one.
std::optional<int> WholeNumber(std::string_view text, int low, int high) {
  // from_chars takes a '-' but no '+'.
  const std::string_view digits =
      text.size() > 1 && text[0] == '+' && text[1] != '-' ? text.substr(1) : text;
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::string NotWholeNumber(std::string_view option, std::string_view text, int low, int high) {
  return InvalidValue(option, text,
                      "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
}

// ---- The checks of the options' values ------------------------------------
// Each tells what is wrong with a value, in the words the command has always
// used ("" when nothing is), and may rewrite the value into the plain form
// its option's field is read from. CLI11 puts the option's name before a
// check's message; ParseArguments takes it off again.

using CheckFunction = std::function<std::string(std::string& value)>;

CLI::Validator Check(CheckFunction check) { return CLI::Validator(std::move(check), ""); }

// A whole number from `low` to `high`, rewritten in plain decimal (CLI11
// itself would read "010" as octal).
CLI::Validator WholeNumberCheck(std::string option, int low, int high) {
  return Check([option, low, high](std::string& value) -> std::string {
    const std::optional<int> number = WholeNumber(value, low, high);
    if (!number) return NotWholeNumber(option, value, low, high);
    value = std::to_string(*number);
    return {};
  });
}

// Seconds from 0 to `high` with up to three decimals ("2", "0.5"),
// rewritten in milliseconds.
CLI::Validator SecondsCheck(std::string option, int high) {
  return Check([option, high](std::string& value) -> std::string {
    const std::string invalid = InvalidValue(option, value, "seconds from 0 to " +
                                                                std::to_string(high) + ", such as 1.5");
    const std::string_view text = value;
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    const auto digits = [](std::string_view part) {
      return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || whole.size() > 3 || !digits(whole) || fraction.size() > 3 ||
        !digits(fraction) || (dot != std::string_view::npos && fraction.empty())) {
      return invalid;
    }
    int milliseconds = std::stoi(std::string(whole)) * 1000;
    int scale = 100;
    for (const char c : fraction) {
      milliseconds += (c - '0') * scale;
      scale /= 10;
    }
    if (milliseconds > high * 1000) return invalid;
    value = std::to_string(milliseconds);
    return {};
  });
}

// One of the bit rates the encoder allows at the results' sample rate.
CLI::Validator BitrateCheck() {
  return Check([](std::string& value) -> std::string {
    std::string allowed;
    for (const int rate : kMp3Bitrates) {
      allowed += (allowed.empty() ? "" : ", ") + std::to_string(rate);
    }
    int rate = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
    if (ec != std::errc() || end != value.data() + value.size() ||
        std::find(std::begin(kMp3Bitrates), std::end(kMp3Bitrates), rate) == std::end(kMp3Bitrates)) {
      return InvalidValue("--bitrate", value, "one of " + allowed);
    }
    value = std::to_string(rate);
    return {};
  });
}

// Extensions separated by commas, rewritten as file name patterns:
// "pptx,.odp, *.ppt*" -> "*.pptx;*.odp;*.ppt*".
CLI::Validator ExtensionsCheck() {
  return Check([](std::string& value) -> std::string {
    const std::string_view list = value;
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
        return InvalidValue("--ext", list, "extensions separated by commas, e.g. pptx,odp");
      }
      patterns += (patterns.empty() ? "*." : ";*.") + std::string(ext);
    }
    value = std::move(patterns);
    return {};
  });
}

// Slide numbers and ranges (1-5,8).
CLI::Validator SlidesCheck() {
  return Check([](std::string& value) -> std::string {
    std::string reason;
    if (!SlideSelection::Parse(value, reason)) return InvalidValue("--slides", value, reason);
    return {};
  });
}

CLI::Validator TranscriptCheck() {
  return Check([](std::string& value) -> std::string {
    if (!ParseTranscriptFormat(value)) return InvalidValue("--transcript", value, "vtt, srt or lrc");
    return {};
  });
}

// K/N, 1 <= K <= N, rewritten in plain decimal.
CLI::Validator ShardCheck() {
  return Check([](std::string& value) -> std::string {
    const std::size_t slash = value.find('/');
    if (slash == std::string::npos) return InvalidValue("--shard", value, "K/N, 1 <= K <= N");
    const std::string k = value.substr(0, slash);
    const std::string n = value.substr(slash + 1);
    const int most = std::numeric_limits<int>::max();
    const std::optional<int> shards = WholeNumber(n, 1, most);
    if (!shards) return NotWholeNumber("--shard's N", n, 1, most);
    const std::optional<int> shard = WholeNumber(k, 1, *shards);
    if (!shard) return NotWholeNumber("--shard's K", k, 1, *shards);
    value = std::to_string(*shard) + "/" + std::to_string(*shards);
    return {};
  });
}

// A value that may not be empty: `message` when it is ("--out needs a folder").
CLI::Validator NotEmptyCheck(std::string message) {
  return Check([message](std::string& value) { return value.empty() ? message : std::string(); });
}

// ---- The parser -------------------------------------------------------------

// A command's options on a CLI::App of their own. Each value is checked and
// taken as it comes, in the order given: a value given again replaces the
// earlier one, and of two wrong values the first is told. CLI11's help flag
// and help text are not used: --help prints the command's own usage.
class OptionParser {
 public:
  OptionParser() {
    app_.set_help_flag();
    // What CLI11 does not know is sorted out in Parse: unknown options and
    // the operands.
    app_.allow_extras();
    Flag("-h,--help", [] { throw HelpRequested{}; });
  }

  void Flag(const std::string& names, std::function<void()> set) {
    app_.add_flag_callback(names, std::move(set))->trigger_on_parse();
  }
  void Flag(const std::string& names, bool& set) {
    Flag(names, [&set] { set = true; });
  }
  // An option with one value, handed to `take` once checked.
  CLI::Option* Value(const std::string& names, std::function<void(const std::string&)> take) {
    return app_.add_option_function<std::string>(names, std::move(take))->trigger_on_parse();
  }
  // An option with one value, read into `field` once checked.
  template <class T>
  CLI::Option* Value(const std::string& names, T& field) {
    return app_.add_option(names, field)->trigger_on_parse();
  }
  CLI::App& App() { return app_; }

  // The operands among `args`, the options taken. With
  // `options_end_at_operand`, the first operand ends the options, as "--"
  // always does.
  std::vector<std::string> Parse(const std::vector<std::string>& args, bool options_end_at_operand) {
    if (options_end_at_operand) app_.prefix_command();
    std::vector<std::string> reversed = EmptyValuesSpelledOut(args);
    std::reverse(reversed.begin(), reversed.end());
    try {
      app_.parse(reversed);
    } catch (const CLI::ValidationError& e) {
      // "--volume: invalid value ...": the message after the name is the
      // check's own.
      const std::string what = e.what();
      const std::size_t colon = what.find(": ");
      throw UsageError{colon == std::string::npos ? what : what.substr(colon + 2)};
    } catch (const CLI::ArgumentMismatch& e) {
      // The arguments ended before an option's values: "--jobs: 1 required
      // TEXT missing".
      const std::string what = e.what();
      const std::string name = what.substr(0, what.find(": "));
      // The hidden option is not given away.
      if (name == kJobOption) throw UsageError{"unknown option '" + name + "'"};
      throw UsageError{"option " + name + " needs a value"};
    } catch (const CLI::ParseError& e) {
      throw UsageError{e.what()};
    }
    // CLI11 leaves the operands, the options it does not know and the "--"
    // that ended the options, in the order given. Before that "--", an
    // argument of a '-' and more is an unknown option, "-5" too (CLI11 takes
    // it for a negative number); after it, or after the first operand where
    // that ends the options, every argument is an operand.
    std::vector<std::string> operands;
    bool options_done = false;
    for (std::string& arg : app_.remaining()) {
      if (!options_done && arg == "--") {
        options_done = true;
        continue;
      }
      if (!options_done && arg.size() > 1 && arg[0] == '-') {
        throw UsageError{"unknown option '" + arg + "'"};
      }
      if (options_end_at_operand) options_done = true;
      operands.push_back(std::move(arg));
    }
    return operands;
  }

 private:
  // CLI11 reads "--name=" as "--name" whose value is the next argument, and
  // "--flag=text" as the flag given `text`. As the command has always read
  // them, "--name=" gives the empty value and a flag takes no value. Only
  // the arguments before the first "--" are looked at.
  std::vector<std::string> EmptyValuesSpelledOut(const std::vector<std::string>& args) const {
    std::vector<std::string> spelled;
    bool options_done = false;
    for (const std::string& arg : args) {
      if (arg == "--") options_done = true;
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const CLI::Option* option = !options_done && arg.starts_with("--") && eq != std::string::npos
                                      ? app_.get_option_no_throw(name)
                                      : nullptr;
      if (option != nullptr && option->get_items_expected_max() == 0) {
        throw UsageError{"option " + name + " takes no value"};
      }
      if (option != nullptr && eq + 1 == arg.size()) {
        spelled.insert(spelled.end(), {name, ""});
      } else {
        spelled.push_back(arg);
      }
    }
    return spelled;
  }

  CLI::App app_;
};

// --voice, --lexicon, --slides and --skip-hidden, which both commands take.
template <class Options>
void AddReadingOptions(OptionParser& parser, Options& o) {
  parser.Value("--voice", [&o](const std::string& value) { o.voice = value; });
  parser.Value("--lexicon", [&o](const std::string& value) { o.lexicon = value; });
  parser.Value("--slides", [&o](const std::string& value) {
    std::string reason;
    o.slides = SlideSelection::Parse(value, reason);
  })->check(SlidesCheck());
  parser.Flag("--skip-hidden", o.skip_hidden);
}

}  // namespace

TextOptions ParseTextOptions(const std::vector<std::string>& args) {
  TextOptions o;
  OptionParser parser;
  parser.Flag("--notes", o.notes);
  parser.Flag("--spoken", o.spoken);
  AddReadingOptions(parser, o);
  o.files = parser.Parse(args, true);
  return o;
}

ConvertOptions ParseConvertOptions(const std::vector<std::string>& args) {
  ConvertOptions o;
  OptionParser parser;
  parser.Value("--out", [&o](const std::string& value) { o.out_folder = value; })
      ->check(NotEmptyCheck("--out needs a folder"));
  parser.Flag("--beside", o.beside);
  parser.Value("--volume", o.volume)->transform(WholeNumberCheck("--volume", 0, 100));
  parser.Value("--rate", o.rate)->transform(WholeNumberCheck("--rate", -10, 10));
  parser.Value("--bitrate", o.bitrate)->transform(BitrateCheck());
  parser.Value("--ext", o.patterns)->transform(ExtensionsCheck());
  parser.Flag("--follow-links", o.follow_links);
  parser.Value("--files-from", [&o](const std::string& value) { o.files_from = value; })
      ->check(NotEmptyCheck("--files-from needs a file"));
  parser.Flag("-0,--null", o.null_separated);
  parser.Value("--base", o.base)->check(NotEmptyCheck("--base needs a folder"));
  parser.Flag("-u,--update", o.update);
  parser.Value("--shard", [&o](const std::string& value) {
    const std::size_t slash = value.find('/');
    o.shard = std::stoi(value.substr(0, slash));
    o.shards = std::stoi(value.substr(slash + 1));
  })->transform(ShardCheck());
  parser.Flag("-n,--dry-run", o.dry_run);
  parser.Value("--report", [&o](const std::string& value) { o.report = value; })
      ->check(NotEmptyCheck("--report needs a file"));
  parser.Value("--events", [&o](const std::string& value) { o.events = value; })
      ->check(NotEmptyCheck("--events needs a file"));
  parser.Flag("--notes", o.notes);
  AddReadingOptions(parser, o);
  parser.Value("--slide-pause", o.slide_pause_ms)
      ->transform(SecondsCheck("--slide-pause", kMaxPauseMilliseconds / 1000));
  parser.Value("--transcript", [&o](const std::string& value) {
    o.transcript = ParseTranscriptFormat(value).value_or(TranscriptFormat::kNone);
  })->check(TranscriptCheck());
  parser.Value("-j,--jobs", o.jobs)->transform(WholeNumberCheck("--jobs", 1, Session::kMaxParallelJobs));
  parser.Flag("-q,--quiet", o.quiet);
  // PID FOLDER KEPT, taken whatever they look like (KEPT may be empty).
  using JobValues = std::tuple<int, std::string, std::string>;
  parser.App()
      .add_option_function<JobValues>(kJobOption,
                                      [&o](const JobValues& job) {
                                        std::tie(o.batch_parent, o.job_folder, o.kept_conversions) = job;
                                      })
      ->transform(WholeNumberCheck(kJobOption, 1, std::numeric_limits<int>::max()).application_index(0))
      ->trigger_on_parse();
  o.paths = parser.Parse(args, false);

  if (o.beside && o.out_folder) throw UsageError{"--out and --beside cannot be combined"};
  if (o.paths.empty() && !o.files_from) throw UsageError{"no presentation or folder given"};
  if (o.null_separated && !o.files_from) throw UsageError{"--null goes with --files-from"};
  if (!o.base.empty() && o.beside) throw UsageError{"--base and --beside cannot be combined"};
  if (o.events && o.report && *o.events == "-" && *o.report == "-") {
    throw UsageError{"--events and --report cannot both write to standard output"};
  }
  return o;
}

}  // namespace talvorin

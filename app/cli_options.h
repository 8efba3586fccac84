// The options of the headless commands, as their arguments give them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/convert_request.h"
#include "core/run_choices.h"

namespace talvorin {

// A usage error: printed with the usage of the command used, exit
// status 2.
struct UsageError {
  std::string message;
};

// -h or --help among the options where RunCli does not see it alone (a
// bundle such as -qh): the command's usage is wanted.
struct HelpRequested {};


// The options of `talvorin text`.
struct TextOptions {
  bool notes = false;
  bool spoken = false;
  std::optional<std::string> voice;
  std::optional<std::string> lexicon;  // none given: the default list, if any
  std::optional<SlideSelection> slides;
  bool skip_hidden = false;
  std::vector<std::string> files;
};

// The options of `talvorin convert`.
struct ConvertOptions {
  std::optional<std::string> out_folder;
  bool beside = false;
  std::string voice = "0";
  int volume = 100;
  int rate = -3;
  int bitrate = 0;  // 0: the encoder's own choice
  // The file name patterns a folder gives, ';'-separated (see --ext).
  std::string patterns = kPresentationPatterns;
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

// The options and files of `talvorin text ARG...` (the arguments after the
// command's name). The options end at the first file or at "--". Throws
// UsageError, or HelpRequested.
TextOptions ParseTextOptions(const std::vector<std::string>& args);

// The options and paths of `talvorin convert ARG...`. Options and paths
// may come in any order up to a "--", after which every argument is a path;
// "-" is a path. Short options may be bundled (-qn, -j2). Throws UsageError,
// or HelpRequested.
ConvertOptions ParseConvertOptions(const std::vector<std::string>& args);

}  // namespace talvorin

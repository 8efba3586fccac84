// What a conversion of a collection asks for (`talvorin convert`, or any
// other front end): the inputs, where the results go, the choices, and how
// the work is shared out; and the plan the session makes of it before any
// work.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/run_choices.h"
#include "core/slide_selection.h"

namespace talvorin {

// The hidden option that makes `convert` one job of a batch: PID FOLDER
// KEPT, KEPT the folder of the batch's kept conversions (empty: none).
inline constexpr char kJobOption[] = "--as-job";

// The files a folder gives by default: every presentation format read.
inline constexpr char kPresentationPatterns[] = "*.ppt*;*.pps*;*.pot*;*.odp;*.fodp;*.otp";

struct ConvertRequest {
  // Presentations and folders, as named (relative to the current folder).
  std::vector<std::string> inputs;
  // The files a folder gives (';'-separated patterns), and whether links to
  // folders outside a folder's tree are followed.
  std::string patterns = kPresentationPatterns;
  bool follow_links = false;
  // Every result beside its presentation; else in `out_folder` (a folder
  // input's tree, or the tree below `base`, mirrored there).
  bool beside = false;
  std::string out_folder = ".";
  std::string base;
  // The voice as the user names it (see Session::OpenEngineForVoice), its
  // volume and rate.
  std::string voice = "0";
  int volume = 100;
  int rate = -3;
  bool notes = false;
  int bitrate = 0;  // 0: the encoder's own choice
  std::optional<SlideSelection> slides;
  bool skip_hidden = false;
  // The pronunciation list (a file's path); none: the user's own, if any;
  // empty: none at all.
  std::optional<std::string> pronunciation_list;
  int slide_pause_ms = 0;
  TranscriptFormat transcript = TranscriptFormat::kNone;
  // Inputs whose result can stand (made from the same presentation with the
  // same choices) are skipped.
  bool update = false;
  // Only shard `shard` of `shards` (1-based; 0: every input).
  int shard = 0;
  int shards = 0;
  // Job processes at once; 0: one per processor. A job of a batch is
  // converted in this process, sharing the processors with `jobs` jobs.
  int jobs = 0;
  bool job_of_batch = false;
};

// One input of a planned conversion, in input order.
struct PlannedInput {
  std::string source;  // absolute
  std::string folder;  // where its result goes
  std::string output;  // its result
  bool up_to_date = false;  // skipped: its result can stand
};

// What a conversion will do, decided before any work.
struct ConvertPlan {
  ConvertRequest request;
  // The pronunciation list as resolved ("": none), and the problems of its
  // lines ("line 3: ..."), each skipped.
  std::string pronunciation_list;
  std::vector<std::string> pronunciation_problems;
  // What the user is to be told about the work folder (empty: nothing).
  std::string work_folder_notice;
  // Folders named that hold no presentation, as named.
  std::vector<std::string> empty_folders;
  // The inputs of this shard.
  std::vector<PlannedInput> inputs;
  // The voice as the open engine numbers it, and its name.
  int voice = 0;
  std::string voice_name;
  // The output folder made absolute (empty beside the sources).
  std::string out_folder;
};

}  // namespace talvorin

// The conversion of a collection: planned from a request before any work,
// then started in this process or by job processes.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/file_list_model.h"
#include "session/result_placement.h"
#include "session/run_report.h"
#include "session/session.h"
#include "speech/speech_engine.h"
#include "util/error.h"
#include "util/files.h"
#include "util/processors.h"

namespace talvorin {

ConvertPlan Session::PlanConversion(const ConvertRequest& request, Notices& notices) {
  ConvertPlan plan;
  plan.request = request;
  // The pronunciation list: the one named, else the user's own if any. One
  // that cannot be read is refused; the lines it skips are told once.
  plan.pronunciation_list = request.pronunciation_list.value_or(DefaultPronunciationList());
  if (!plan.pronunciation_list.empty() && !request.job_of_batch) {
    plan.pronunciation_problems = CheckPronunciationList(plan.pronunciation_list);
  }
  // Only the chosen voice is looked for; the others are not tried.
  const std::optional<int> voice = OpenEngineForVoice(request.voice);
  if (!voice) {
    throw ConvertRefusal("no voice '" + request.voice + "'; 'talvorin voices' lists them");
  }
  plan.voice = *voice;
  plan.voice_name = OpenVoice(*voice).name;
  // No encoder, or a work folder that cannot be used, refuses the whole
  // conversion before any work instead of failing every file.
  CheckEncoder();
  plan.work_folder_notice = CheckWorkFolder();
  if (!request.beside) {
    plan.out_folder = AbsolutePath(request.out_folder);
    if (!IsFolder(plan.out_folder)) {
      throw ConvertRefusal("the output folder '" + plan.out_folder +
                           (FileExists(plan.out_folder) ? "' is not a folder" : "' does not exist"));
    }
  }

  PlacementRules rules;
  rules.pattern = request.patterns;
  rules.follow_links = request.follow_links;
  rules.beside = request.beside;
  rules.out_folder = plan.out_folder;
  rules.base = request.base;
  std::vector<ResultPlacement> placements;
  MemoryFileList found;
  try {
    placements = PlaceResults(*this, found, notices, request.inputs, rules, &plan.empty_folders);
  } catch (const OutsideBase& outside) {
    throw ConvertRefusal("'" + outside.source + "' is not below --base '" + request.base + "'");
  }
  if (placements.empty()) throw ConvertRefusal("no presentation found");
  // Two presentations that would become the same MP3 file would overwrite
  // one another: refused before any work, whichever shard this is.
  if (const std::optional<SameResult> same = FindSameResult(placements)) {
    throw ConvertRefusal("'" + same->first + "' and '" + same->second + "' would both become '" +
                         same->result + "'; convert them separately" +
                         (request.beside ? "" : " or with --beside"));
  }
  if (request.shards > 0) placements = ShardOf(placements, request.shard, request.shards);

  // What each input will be: skipped when its result can stand.
  const std::string settings = ResultSettingsText(
      plan.voice_name, SpeechSettings{request.volume, request.rate, plan.voice}, request.notes,
      request.bitrate,
      ReadingChoicesText(request.slides, request.skip_hidden, plan.pronunciation_list,
                         request.slide_pause_ms, request.transcript));
  for (const ResultPlacement& p : placements) {
    PlannedInput input{p.source, p.folder, ResultPath(p), false};
    input.up_to_date = request.update && ResultUpToDate(p, settings, request.transcript);
    plan.inputs.push_back(std::move(input));
  }
  return plan;
}

RunHandle Session::StartConversion(RunListener& listener, BatchDisplay* display,
                                   const ConvertPlan& plan) {
  const ConvertRequest& request = plan.request;
  std::vector<ResultPlacement> placements;
  for (const PlannedInput& input : plan.inputs) {
    if (!input.up_to_date) placements.push_back({input.source, input.folder});
  }
  RunRequest run;
  RunChoices& choices = run.choices;
  choices.save = request.beside ? SaveOption::kBesideSource : SaveOption::kOutputFolder;
  choices.output_folder = plan.out_folder;
  choices.speech = SpeechSettings{request.volume, request.rate, plan.voice};
  choices.notes = request.notes;
  choices.bitrate = request.bitrate;
  choices.slides = request.slides;
  choices.skip_hidden = request.skip_hidden;
  choices.pronunciation_list = plan.pronunciation_list;
  // The plan told the list's problems once for the whole conversion.
  choices.tell_pronunciation_problems = false;
  choices.slide_pause_ms = request.slide_pause_ms;
  choices.transcript = request.transcript;
  if (!request.beside) {
    MakeResultFolders(placements, plan.out_folder);
    for (const ResultPlacement& p : placements) {
      if (p.folder != plan.out_folder) choices.folder_of_source[p.source] = p.folder;
    }
  }
  for (const ResultPlacement& p : placements) run.files.push_back(p.source);

  // A job of a batch may use every processor for its encoders: while the
  // batch's other jobs run, the processors are shared among all of them,
  // and the last job's pieces are encoded side by side, so that no
  // processor waits for the last file.
  if (request.job_of_batch) choices.encoder_pieces = UsableCores();
  if (display == nullptr) return Start(listener, std::move(run));
  const int count = static_cast<int>(placements.size());
  const int jobs =
      std::min(request.jobs > 0 ? request.jobs : std::min(UsableCores(), kMaxParallelJobs), count);
  if (jobs <= 1) return Start(listener, std::move(run));

  // Each job is this program's own `convert` of one input, with the same
  // choices: the voice by name (a position is one in the engine opened for
  // it), the list as resolved ("": none, not even the default).
  const std::string parent = std::to_string(::getpid());
  BatchJobCommand command = [placements, request, parent, jobs, voice = plan.voice_name,
                             list = plan.pronunciation_list](
                                int entry, const std::string& job_folder, const std::string& kept) {
    const ResultPlacement& p = placements[static_cast<std::size_t>(entry) - 1];
    std::vector<std::string> argv = {"/proc/self/exe", "convert", kJobOption, parent, job_folder,
                                     kept, "--jobs", std::to_string(jobs), "--voice", voice,
                                     "--volume", std::to_string(request.volume), "--rate",
                                     std::to_string(request.rate)};
    if (request.notes) argv.push_back("--notes");
    if (request.bitrate != 0) argv.insert(argv.end(), {"--bitrate", std::to_string(request.bitrate)});
    if (request.slides) argv.insert(argv.end(), {"--slides", request.slides->Text()});
    if (request.skip_hidden) argv.push_back("--skip-hidden");
    argv.insert(argv.end(), {"--lexicon", list});
    if (request.slide_pause_ms > 0) {
      argv.insert(argv.end(), {"--slide-pause", SecondsText(request.slide_pause_ms)});
    }
    if (request.transcript != TranscriptFormat::kNone) {
      argv.insert(argv.end(), {"--transcript", TranscriptFormatName(request.transcript)});
    }
    if (request.beside) {
      argv.push_back("--beside");
    } else {
      argv.insert(argv.end(), {"--out", p.folder});
    }
    argv.insert(argv.end(), {"--", p.source});
    return argv;
  };
  return StartJobs(listener, std::move(run.files), jobs, std::move(command), *display);
}

}  // namespace talvorin

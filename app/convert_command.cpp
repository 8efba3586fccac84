// `talvorin convert`: the request made from the options, the session's
// plan of it, and the run's events rendered on the console (or, in a job
// of a batch, handed to the batch).
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/console_ui.h"
#include "core/batch_display.h"
#include "core/convert_request.h"
#include "core/run_event_json.h"
#include "core/run_events.h"
#include "core/work_text.h"
#include "session/run_report.h"
#include "session/session.h"
#include "session/signal_ending.h"
#include "util/error.h"
#include "util/files.h"
#include "util/scope_guard.h"

namespace talvorin {
namespace {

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

// The request the options make, for `inputs`.
ConvertRequest RequestOf(const ConvertOptions& o, std::vector<std::string> inputs) {
  ConvertRequest request;
  request.inputs = std::move(inputs);
  request.patterns = o.patterns;
  request.follow_links = o.follow_links;
  request.beside = o.beside;
  request.out_folder = o.out_folder.value_or(".");
  request.base = o.base;
  request.voice = o.voice;
  request.volume = o.volume;
  request.rate = o.rate;
  request.notes = o.notes;
  request.bitrate = o.bitrate;
  request.slides = o.slides;
  request.skip_hidden = o.skip_hidden;
  request.pronunciation_list = o.lexicon;
  request.slide_pause_ms = o.slide_pause_ms;
  request.transcript = o.transcript;
  request.update = o.update;
  request.shard = o.shard;
  request.shards = o.shards;
  request.jobs = o.jobs;
  request.job_of_batch = o.batch_parent != 0;
  return request;
}

// The presentations and folders the command names: its paths, then the
// lines of the --files-from list. Nothing, after telling `err`, when the
// list cannot be read or names nothing.
std::optional<std::vector<std::string>> InputsOf(const ConvertOptions& o, std::ostream& err) {
  std::vector<std::string> inputs = o.paths;
  if (!o.files_from) return inputs;
  std::ifstream list_file;
  if (*o.files_from != "-") {
    list_file.open(*o.files_from, std::ios::binary);
    if (!list_file) {
      err << "talvorin convert: cannot read the list '" << EscapeControls(*o.files_from)
          << "': " << std::strerror(errno) << '\n';
      return std::nullopt;
    }
  }
  std::istream& list = *o.files_from == "-" ? std::cin : list_file;
  for (std::string line; std::getline(list, line, o.null_separated ? '\0' : '\n');) {
    if (!line.empty()) inputs.push_back(line);
  }
  if (inputs.empty()) {
    err << "talvorin convert: no presentation found\n";
    return std::nullopt;
  }
  return inputs;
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

}  // namespace

int RunConvert(const ConvertOptions& o, std::ostream& out, std::ostream& err) {
  const bool as_job = o.batch_parent != 0;
  if (as_job && (o.paths.size() != 1 || !BecomeJob(o))) return 1;
  const std::optional<std::vector<std::string>> inputs = InputsOf(o, err);
  if (!inputs) return 2;
  const auto refuse = [&err](const std::string& why) {
    err << "talvorin convert: " << EscapeControls(why) << '\n';
    return 2;
  };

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

  std::optional<JobConsole> job_console;
  std::optional<ConvertConsole> console;
  if (as_job) {
    job_console.emplace(err);
  } else {
    console.emplace(err, o.quiet, ::isatty(STDERR_FILENO) == 1);
  }
  Notices& notices = as_job ? static_cast<Notices&>(*job_console) : *console;
  ConvertPlan plan;
  try {
    plan = session.PlanConversion(RequestOf(o, *inputs), notices);
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
  for (const std::string& problem : plan.pronunciation_problems) {
    err << "talvorin: " << EscapeControls(plan.pronunciation_list) << ": "
        << EscapeControls(problem) << "; the line is skipped\n";
  }
  if (!plan.work_folder_notice.empty()) {
    err << "talvorin convert: " << EscapeControls(plan.work_folder_notice) << '\n';
  }
  if (as_job) {
    RunHandle run;
    try {
      run = session.StartConversion(*job_console, nullptr, plan);
    } catch (const std::exception& e) {
      return refuse(e.what());
    }
    run.Wait();
    return job_console->Status();
  }

  ConvertConsole& ui = *console;
  // A folder that gave nothing beside inputs that did is named, not passed
  // over in silence.
  for (const std::string& folder : plan.empty_folders) {
    err << "talvorin: " << EscapeControls(folder) << ": no presentation ("
        << EscapeControls(o.patterns) << ")\n";
  }
  std::vector<InputReport> reports;
  std::vector<std::size_t> report_of;  // the report of each input to convert
  for (const PlannedInput& input : plan.inputs) {
    InputReport r;
    r.source = input.source;
    r.output = input.output;
    r.bitrate = o.bitrate != 0 ? o.bitrate : kDefaultMp3Bitrate;
    if (input.up_to_date) {
      r.status = InputStatus::kSkipped;
      AddResultFacts(r);
    } else {
      report_of.push_back(reports.size());
    }
    reports.push_back(std::move(r));
  }
  if (o.dry_run) {
    // An input that cannot be read would not be converted: it is named on
    // standard error with the reason, as the run would name it.
    bool unreadable = false;
    for (const InputReport& r : reports) {
      if (r.status != InputStatus::kSkipped) {
        struct stat st {};
        const bool found = ::stat(r.source.c_str(), &st) == 0;
        if (!found || !S_ISREG(st.st_mode)) {
          err << "talvorin: " << EscapeControls(r.source) << ": cannot be read: "
              << (found ? "not a file" : std::strerror(errno)) << '\n';
          unreadable = true;
          continue;
        }
      }
      out << EscapeControls(r.source)
          << (r.status == InputStatus::kSkipped ? " (up to date, skipped)" : " -> " + EscapeControls(r.output))
          << '\n';
    }
    out.flush();
    return out && !unreadable ? 0 : 1;
  }

  // The report and the events, each to standard output or to a file of
  // the command's own at the name given.
  LineSink report_sink;
  LineSink events_sink;
  try {
    if (o.report) report_sink = LinesTo(*o.report, out, err);
    if (o.events) events_sink = LinesTo(*o.events, out, err);
  } catch (const std::exception& e) {
    return refuse(e.what());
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
  RunSummary summary;
  if (!report_of.empty()) {
    // The console shows the inputs that are converted, numbered among them.
    ui.Files().Clear();
    for (const PlannedInput& input : plan.inputs) {
      if (!input.up_to_date) ui.Files().Append(input.source);
    }
    RunHandle run;
    try {
      run = session.StartConversion(ui, &ui, plan);
    } catch (const std::exception& e) {
      return refuse(e.what());
    }
    summary = run.Wait();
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
  if (failed > 0 || !summary.not_converted.empty()) return 1;
  return partial > 0 || !summary.parts_left_out.empty() ? kJobPartsLeftOutStatus : 0;
}

}  // namespace talvorin

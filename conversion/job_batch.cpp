#include "conversion/job_batch.h"

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/run_event_json.h"
#include "process/child_process.h"
#include "util/error.h"
#include "util/files.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

constexpr int kPassMs = 100;
constexpr char kJobFolderPrefix[] = "job-";

// One job in flight: its process, the read end of its state pipe and the
// anonymous file that collects what it tells the user.
struct Job {
  int entry = 0;
  int slot = 0;
  std::unique_ptr<ChildProcess> child;
  std::unique_ptr<Fd> states;   // non-blocking read end; null once at its end
  std::unique_ptr<Fd> errors;   // memfd holding the job's standard error
  std::string partial_line;
  // Its run's events, as its job tells them; the file's end among them.
  std::optional<FileResult> finished;
};

// The events of one job's run, handed on to the batch's display.
class JobEvents : public RunListener {
 public:
  JobEvents(Job& job, BatchDisplay& display) : job_(job), display_(display) {}
  void PhaseStarted(int, RunPhase phase) override { display_.JobState(job_.entry, PhaseName(phase)); }
  void Progress(const FileProgress& progress) override {
    FileProgress own = progress;
    own.index = job_.entry;
    display_.JobProgress(job_.entry, own);
  }
  void FileFinished(const FileResult& result) override { job_.finished = result; }

 private:
  Job& job_;
  BatchDisplay& display_;
};

// Hands the events of each complete line the job wrote on its event pipe to
// the display; at the end of the pipe the reading stops.
void ReadStates(Job& job, BatchDisplay& display) {
  if (!job.states) return;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(job.states->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) job.states.reset();
      return;
    }
    if (n == 0) {
      job.states.reset();
      return;
    }
    job.partial_line.append(buffer, static_cast<std::size_t>(n));
    JobEvents events(job, display);
    std::size_t end;
    while ((end = job.partial_line.find('\n')) != std::string::npos) {
      ReplayEventLine(std::string_view(job.partial_line).substr(0, end), events);
      job.partial_line.erase(0, end + 1);
    }
  }
}

std::string ReadMemoryFile(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return {};
  try {
    return ReadAllFrom(fd, "a job's messages");
  } catch (const Error&) {
    return {};
  }
}

}  // namespace

std::string JobFolder(const std::string& work_folder, int slot) {
  return work_folder + "/" + kJobFolderPrefix + std::to_string(slot);
}

void RemoveJobFolders(const std::string& work_folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(work_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kJobFolderPrefix)) continue;
    // remove_all removes a symbolic link itself, never what it points to.
    std::error_code removal;
    fs::remove_all(it->path(), removal);
    if (removal) {
      throw Error("Cannot remove the earlier job folder", it->path().string(),
                                  removal.message());
    }
  }
  if (ec) ThrowSystemError("Cannot list the work folder", work_folder, ec.value());
}

std::vector<int> RunJobBatch(const std::vector<std::string>& sources, int parallel,
                             const std::string& work_folder, const JobCommand& command,
                             ChildRegistry& registry, BatchDisplay& display,
                             std::vector<int>* parts_left_out,
                             const std::atomic<bool>* stop) {
  const int count = static_cast<int>(sources.size());
  if (parallel < 1) parallel = 1;
  std::vector<std::optional<FileOutcome>> outcomes(static_cast<std::size_t>(count) + 1);
  std::vector<std::string> messages(static_cast<std::size_t>(count) + 1);
  std::vector<FileResult> results(static_cast<std::size_t>(count) + 1);
  std::vector<bool> slot_busy(static_cast<std::size_t>(parallel) + 1, false);
  std::vector<Job> running;
  int next = 1;
  int handed_on = 0;

  // `told`: the end the job's run told, when it did; `failure`: why the job
  // itself failed, empty when it ended by itself.
  auto finish = [&](int entry, FileOutcome outcome, std::string text,
                    const std::optional<FileResult>& told, std::string failure) {
    outcomes[entry] = outcome;
    messages[entry] = std::move(text);
    FileResult& result = results[entry];
    if (told) result = *told;
    result.index = entry;
    result.source = sources[entry - 1];
    result.outcome = outcome;
    if (outcome == FileOutcome::kNotConverted) result.output.clear();
    if (!failure.empty()) result.reason = std::move(failure);
    if (result.reason.empty() && outcome != FileOutcome::kConverted) result.reason = "not converted";
    display.JobFinished(entry, result);
    while (handed_on < count && outcomes[handed_on + 1].has_value()) {
      ++handed_on;
      display.JobMessages(handed_on, messages[handed_on], results[handed_on]);
      messages[handed_on].clear();
    }
  };

  auto start = [&](int entry) {
    int slot = 1;
    while (slot_busy[slot]) ++slot;
    const std::string folder = JobFolder(work_folder, slot);
    Job job;
    job.entry = entry;
    job.slot = slot;
    try {
      EnsurePrivateFolder(folder);
      int pipe_fds[2];
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) ThrowSystemError("Cannot create a pipe for", folder, errno);
      job.states = std::make_unique<Fd>(pipe_fds[0]);
      const Fd write_end(pipe_fds[1]);
      job.errors = std::make_unique<Fd>(::memfd_create("talvorin-job-messages", MFD_CLOEXEC));
      if (job.errors->get() < 0) ThrowSystemError("Cannot create the messages file of", folder, errno);
      ::fcntl(job.states->get(), F_SETFL, O_NONBLOCK);
      job.child = std::make_unique<ChildProcess>(
          command(entry, folder), std::string(), &registry,
          ChildProcess::Output{write_end.get(), job.errors->get()});
    } catch (const std::exception& e) {
      finish(entry, FileOutcome::kNotConverted, std::string(), std::nullopt,
             DescribeFailure("Cannot start the conversion of", sources[entry - 1], e.what()));
      return;
    }
    slot_busy[slot] = true;
    display.JobState(entry, "starting");
    running.push_back(std::move(job));
  };

  bool stopping = false;
  while ((next <= count && !stopping) || !running.empty()) {
    if (!stopping && stop != nullptr && stop->load()) {
      stopping = true;
      // Each job removes its own unfinished output as it ends.
      for (const Job& job : running) ::kill(-job.child->pid(), SIGTERM);
    }
    while (!stopping && static_cast<int>(running.size()) < parallel && next <= count) {
      start(next++);
    }
    if (running.empty()) continue;

    // A job's end closes its state pipe, so the wait ends at once.
    std::vector<pollfd> fds;
    for (const Job& job : running) {
      if (job.states) fds.push_back(pollfd{job.states->get(), POLLIN, 0});
    }
    if (fds.empty()) {
      ::usleep(kPassMs * 1000 / 10);
    } else if (::poll(fds.data(), fds.size(), kPassMs) < 0 && errno != EINTR) {
      ::usleep(kPassMs * 1000 / 10);
    }
    for (auto it = running.begin(); it != running.end();) {
      ReadStates(*it, display);
      const std::optional<ChildExit> exit = it->child->Poll();
      if (!exit) {
        ++it;
        continue;
      }
      ReadStates(*it, display);
      // A job ends by itself with 0, 1, 2 or kJobPartsLeftOutStatus and
      // says why; anything else (a signal, or a signal's exit status from
      // its own handler) comes from outside.
      const bool stopped = !exit->exited || exit->code > kJobPartsLeftOutStatus;
      std::string failure;
      if (stopped) {
        failure = DescribeFailure("Cannot convert", sources[it->entry - 1],
                                  "its job ended: " + exit->Describe());
      }
      const int entry = it->entry;
      slot_busy[it->slot] = false;
      std::string text = ReadMemoryFile(it->errors->get());
      const std::optional<FileResult> told = it->finished;
      it = running.erase(it);
      FileOutcome outcome = FileOutcome::kNotConverted;
      if (exit->exited && exit->code == 0) outcome = FileOutcome::kConverted;
      if (exit->exited && exit->code == kJobPartsLeftOutStatus) {
        outcome = FileOutcome::kPartsLeftOut;
        if (parts_left_out != nullptr) parts_left_out->push_back(entry);
      }
      finish(entry, outcome, std::move(text), told, std::move(failure));
    }
    display.Waiting();
  }

  // The entries a stop left unstarted end as a stopped run's files do.
  for (; next <= count; ++next) {
    finish(next, FileOutcome::kNotConverted, {}, std::nullopt, "the conversion was stopped");
  }
  if (parts_left_out != nullptr) std::sort(parts_left_out->begin(), parts_left_out->end());

  std::vector<int> not_converted;
  for (int entry = 1; entry <= count; ++entry) {
    if (outcomes[entry].value_or(FileOutcome::kNotConverted) == FileOutcome::kNotConverted) {
      not_converted.push_back(entry);
    }
  }
  return not_converted;
}

}  // namespace talvorin

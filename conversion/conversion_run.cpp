#include "conversion/conversion_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "core/config.h"
#include "core/error_report.h"
#include "core/step_table.h"
#include "process/child_process.h"
#include "process/child_registry.h"
#include "audio/encoding.h"
#include "audio/loudness.h"
#include "audio/mp3_metadata.h"
#include "reader/office_convert.h"
#include "audio/piece_encoding.h"
#include "reader/presentation_reader.h"
#include "process/process_runner.h"
#include "process/run_lock.h"
#include "conversion/slide_chapters.h"
#include "conversion/speech_in_worker.h"
#include "conversion/transcript.h"
#include "speech/chunking.h"
#include "speech/engine_set.h"
#include "speech/save_to_wav.h"
#include "util/error.h"
#include "util/scope_guard.h"
#include "util/files.h"
#include "util/text_codec.h"

namespace talvorin {

namespace {

// The start button's procedure: its report location and the numbers of its
// statements that can fail. Plain updates of the run's own counters between
// them carry no number of their own.
namespace run_step {
constexpr char kLocation[] = "Tessaly2021/08/31.Form1.PushButton1_Click";
enum : int {
  kEmptyList = 104,
  kOutputFolderUsable = 106,
  kLockWorkFolder = 108,
  kFindEncoder = 110,
  kDeleteOldWav = 120,
  kExtractText = 134,
  kTextMissing = 136,
  kOutputPath = 140,
  kIntoOutputFolder = 142,
  kOutputFolderPath = 144,
  kBesideSource = 146,
  kBesideSourcePath = 148,
  kCutText = 154,
  kPendingOutput = 156,
  kDeleteOldChunkWav = 162,
  kSpeakChunk = 164,
  kChunkWavMissing = 166,
  kLevelChunk = 168,
  kEncodeSingle = 174,
  kEncodeChunk = 176,
  kDeleteChunkWav = 178,
  kCommitSingle = 186,
  kRunJoin = 206,
  kDeleteChunkMp3 = 212,
  kCommitJoined = 214,
  kDoneMessage = 232,
  kFolderMissingMessage = 234,
  kNoFilesMessage = 236,
};
static_assert(DistinctSteps(kEmptyList, kOutputFolderUsable, kLockWorkFolder, kFindEncoder,
                            kDeleteOldWav, kExtractText, kTextMissing, kOutputPath,
                            kIntoOutputFolder, kOutputFolderPath, kBesideSource, kBesideSourcePath,
                            kCutText, kPendingOutput, kDeleteOldChunkWav, kSpeakChunk,
                            kChunkWavMissing, kLevelChunk, kEncodeSingle, kEncodeChunk,
                            kDeleteChunkWav, kCommitSingle, kRunJoin, kDeleteChunkMp3,
                            kCommitJoined, kDoneMessage, kFolderMissingMessage, kNoFilesMessage));
}  // namespace run_step

constexpr std::uint32_t kSampleRate = 22050;
// The longest title, author or slide title a result's tag and transcript
// carry, in characters.
constexpr std::size_t kMaxNameCharacters = 500;

// Why the files a stopped run did not finish are not converted.
constexpr char kStoppedReason[] = "the conversion was stopped";

// What a result's tag tells beside its chapters, known once the
// presentation has been read.
struct ResultFacts {
  std::string title;
  std::string author;
  std::vector<std::string> slide_titles;  // one per slide read
};

// With `chosen_slides`, some slides may have been left out: an untitled
// slide's chapter is then named by its own number, not by its place among
// the slides read.
ResultFacts FactsOf(const ooxml::PresentationContent& content, const std::string& source,
                    bool chosen_slides) {
  // Names in the tag and the transcript stay names, however long the
  // document makes them.
  const auto cut = [](std::string_view text) { return std::string(FirstCharacters(text, kMaxNameCharacters)); };
  ResultFacts facts{cut(ResultTitle(content.title, source)), cut(content.author), {}};
  facts.slide_titles.reserve(content.slides.size());
  for (const ooxml::SlideMark& slide : content.slides) {
    std::string title = slide.part < content.titles.size() ? cut(content.titles[slide.part]) : std::string();
    if (chosen_slides && title.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
      title = "Slide " + std::to_string(slide.number);
    }
    facts.slide_titles.push_back(std::move(title));
  }
  return facts;
}

// The voice the run speaks with; null when the engine is not open.
const VoiceInfo* VoiceOf(const SpeechEngine* engine, const SpeechSettings& settings) {
  if (engine == nullptr) return nullptr;
  const auto& voices = engine->Voices();
  const int index = settings.voice_index == -1 ? 0 : settings.voice_index;
  if (index < 0 || static_cast<std::size_t>(index) >= voices.size()) return nullptr;
  return &voices[static_cast<std::size_t>(index)];
}

std::string VoiceName(const SpeechEngine* engine, const SpeechSettings& settings) {
  const VoiceInfo* info = VoiceOf(engine, settings);
  return info != nullptr ? info->name : std::string();
}

// "Voice: <description> [<name>]; rate: <rate>" for the voice the run
// speaks with; its number alone when the engine is not open.
std::string VoiceComment(const SpeechEngine* engine, const SpeechSettings& settings) {
  std::string voice = "number " + std::to_string(settings.voice_index);
  if (const VoiceInfo* info = VoiceOf(engine, settings)) {
    voice = info->description.empty() || info->description == info->name
                ? info->name
                : info->description + " [" + info->name + "]";
  }
  return "Voice: " + voice + "; rate: " + std::to_string(settings.rate);
}

// The language tag of the chosen voice; empty when it is not known.
std::string VoiceLanguage(const SpeechEngine* engine, const SpeechSettings& settings) {
  const VoiceInfo* info = VoiceOf(engine, settings);
  return info == nullptr ? std::string() : info->language;
}

// The voice as the voice list shows it.
std::string VoiceDescription(const SpeechEngine* engine, const SpeechSettings& settings) {
  const VoiceInfo* info = VoiceOf(engine, settings);
  if (info == nullptr) return "number " + std::to_string(settings.voice_index);
  return info->description.empty() ? info->name : info->description;
}


}  // namespace

std::string ResultTitle(const std::string& title, const std::string& source) {
  if (title.find_first_not_of(" \t\r\n\v\f") != std::string::npos) return title;
  return StripExtension(FileNameOf(source));
}

std::string DroppedLettersMessage(const std::string& source, const std::string& voice,
                                  const std::vector<int>& slides) {
  constexpr std::size_t kShownSlides = 20;
  std::string numbers;
  for (std::size_t k = 0; k < slides.size() && k < kShownSlides; ++k) {
    numbers += (k == 0 ? "" : ", ") + std::to_string(slides[k]);
  }
  if (slides.size() > kShownSlides) {
    numbers += " and " + std::to_string(slides.size() - kShownSlides) + " more";
  }
  return "Some characters on slide" + std::string(slides.size() == 1 ? " " : "s ") + numbers +
         " of '" + FileNameOf(source) + "' cannot be spoken by the voice '" + voice +
         "' and were left out; a voice of their language would speak them.";
}

namespace {

// The paths under `heading`, one a line; those among `without_text` say so.
void AppendPaths(std::string& text, const char* heading, const std::vector<std::string>& paths,
                 const std::vector<std::string>& without_text = {}) {
  if (paths.empty()) return;
  text += "\r\n\r\n";
  text += heading;
  for (const std::string& path : paths) {
    // A name holding a line break would read as two names: it is quoted,
    // its breaks written as \r and \n.
    if (path.find_first_of("\r\n") == std::string::npos) {
      text += "\r\n" + path;
    } else {
      text += "\r\n\"";
      for (const char c : path) {
        text += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
      }
      text += '"';
    }
    if (std::find(without_text.begin(), without_text.end(), path) != without_text.end()) {
      text += std::string(" (") + kNoTextReason + ")";
    }
  }
}

}  // namespace

std::string DoneMessage(const std::vector<std::string>& not_converted,
                        const std::vector<std::string>& parts_left_out,
                        const std::vector<std::string>& stopped, int error_reports,
                        const std::vector<std::string>& without_text) {
  std::string text = "Done.";
  AppendPaths(text, "These files were not converted:", not_converted, without_text);
  AppendPaths(text, "These files were not converted because the conversion was stopped:",
              stopped);
  AppendPaths(text, "These files were converted with parts left out:", parts_left_out);
  if (error_reports > 0) {
    text += "\r\n\r\n" + std::to_string(error_reports) +
            (error_reports == 1 ? " error report was" : " error reports were") +
            " made during the conversion.";
  }
  return text;
}

ConversionRun::ConversionRun(RunListener& listener, std::vector<std::string> files,
                             std::shared_ptr<SpeechEngine> engine, RunChoices choices,
                             ChildRegistry& children)
    : listener_(listener),
      files_(std::move(files)),
      engine_owner_(std::move(engine)),
      engine_(engine_owner_.get()),
      choices_(std::move(choices)),
      children_(children) {}

void ConversionRun::Tell(NoticeKind kind, std::string text) {
  listener_.Notice(PlainNotice(kind, std::move(text)));
}

void ConversionRun::Phase(int i, RunPhase phase) {
  phase_ = phase;
  listener_.PhaseStarted(i, phase);
  TellProgress(true);
}

void ConversionRun::TellProgress(bool always) {
  if (current_file_ < 1 || (!always && !meter_.Due())) return;
  const FileProgress progress = meter_.Now(phase_);
  // Before the file's text is known there is nothing to measure it by.
  if (progress.total > 0) listener_.Progress(progress);
}

std::function<void(std::uint64_t, std::uint64_t)> ConversionRun::Measure(Work kind) {
  return [this, kind](std::uint64_t done, std::uint64_t total) {
    meter_.Report(kind, done, total);
    TellProgress();
  };
}

RunSummary ConversionRun::Summary(int reports_before) const {
  // The files the stop left unfinished are the last ones listed.
  const auto failed_end = not_converted_.end() - stopped_count_;
  RunSummary summary;
  summary.not_converted.assign(not_converted_.begin(), failed_end);
  summary.stopped.assign(failed_end, not_converted_.end());
  summary.parts_left_out = parts_left_out_;
  summary.without_text = without_text_;
  summary.error_reports = notices_.ErrorReportsShown() - reports_before;
  return summary;
}

namespace {

// The bytes of the work folder's file `name`; 0 when it cannot be examined.
std::uint64_t SizeIn(const FolderRef& folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
             ? static_cast<std::uint64_t>(st.st_size)
             : 0;
}

}  // namespace

void ConversionRun::ArmAbandon(const std::string& temp_path) noexcept {
  const std::lock_guard hold(abandon_mutex_);
  const std::size_t n = std::min(temp_path.size(), sizeof abandon_path_ - 1);
  std::memcpy(abandon_path_, temp_path.data(), n);
  abandon_path_[n] = '\0';
  abandon_armed_ = n == temp_path.size();
}

void ConversionRun::DisarmAbandon() noexcept {
  const std::lock_guard hold(abandon_mutex_);
  abandon_armed_ = false;
}

void ConversionRun::Abandon() noexcept {
  children_.KillAll(SIGKILL);
  {
    const std::lock_guard hold(abandon_mutex_);
    if (abandon_armed_) ::unlink(abandon_path_);
    abandon_armed_ = false;
  }
  RemoveWorkAudio();
}

void ConversionRun::RemoveWorkAudio() noexcept {
  const std::lock_guard hold(work_fd_mutex_);
  if (work_fd_ >= 0) RemoveAudioWorkFiles(work_fd_);
}

void ConversionRun::SetWorkFd(int fd) noexcept {
  const std::lock_guard hold(work_fd_mutex_);
  work_fd_ = fd;
}

void ConversionRun::Cancel() noexcept {
  cancelled_.store(true);
  children_.KillAll(SIGKILL);
}

void ConversionRun::Run() {
  using namespace run_step;
  // Whatever happens below, the listener hears that the run has ended.
  RunSummary summary;
  const ScopeGuard finished([this, &summary] { listener_.RunFinished(summary); });
  started_ = false;
  not_converted_.clear();
  parts_left_out_.clear();
  without_text_.clear();
  stopped_count_ = 0;
  const int reports_before = notices_.ErrorReportsShown();
  context_ = RunContext::Of(work_folder_);
  work_ = FolderRef{-1, {}};
  Procedure proc(notices_, kLocation);

  if (proc.Test(kEmptyList, [&] { return files_.empty(); })) {
    proc.Step(kNoFilesMessage, [&] { Tell(NoticeKind::kInformation, "No files added."); });
    return;
  }
  // A failing check counts as passed: the run goes on.
  if (proc.Test(kOutputFolderUsable, [&] {
        return IsFolder(choices_.output_folder) ||
               choices_.save == SaveOption::kBesideSource;
      })) {
    started_ = true;
    // Whatever no step catches (a listener that fails, no memory left) ends
    // the run with its reason, never the program.
    try {
      ConvertAll(proc, reports_before);
    } catch (...) {
      try {
        Tell(NoticeKind::kWarning, "The conversion stopped: " + DescribeCurrentException());
      } catch (...) {
      }
    }
  } else {
    proc.Step(kFolderMissingMessage, [&] {
      Tell(NoticeKind::kInformation, "Folder does not exist. Please select another folder.");
    });
  }
  summary = Summary(reports_before);
}

void ConversionRun::ConvertAll(Procedure& proc, int reports_before) {
  using namespace run_step;
  const int file_count = static_cast<int>(files_.size());
  std::unique_ptr<RunFolder> run_folder;
  proc.Step(kLockWorkFolder, [&] {
    // A folder of the run's own, beside those of other runs of the user;
    // its children keep its lock, so that one outliving the run keeps it.
    auto made = std::make_unique<RunFolder>(context_.FolderFd(), context_.WorkFolder(), &children_);
    RemoveLeftovers(context_.FolderFd());
    // Everything of the run goes into its own folder from here on.
    context_ = RunContext(made->path(), made->OpenAgain());
    run_folder = std::move(made);
  });
  listener_.RunStarted(files_);
  meter_.UseEncoders(choices_.EncoderPieces());
  meter_.StartRun(file_count);
  if (!run_folder) {
    // Without a work folder of its own no file can be converted: told once
    // (above), and each file ends as not converted without being tried.
    for (int i = 1; i <= file_count; ++i) {
      not_converted_.push_back(files_[static_cast<std::size_t>(i - 1)]);
      listener_.FileFinished({i, files_[static_cast<std::size_t>(i - 1)],
                              FileOutcome::kNotConverted, "the work folder cannot be used", {}, 0});
    }
  } else {
    work_ = context_.Folder();
    // However the run ends, its audio work files go before its lock does.
    SetWorkFd(work_.fd);
    const auto end_work = [this, &run_folder] {
      SetWorkFd(-1);
      RemoveAudioWorkFiles(work_.fd);
      run_folder.reset();
    };
    ScopeGuard end_work_on_throw(end_work);
    // The installed encoder, run from where it is: a copy in the work folder
    // could not run from a noexec /tmp, and a stale one would outlive PATH.
    encoder_ = Encoder{};
    encoder_.bitrate = choices_.bitrate;
    proc.Step(kFindEncoder, [&] {
      encoder_.path = found_encoder_.empty() ? FindEncoder() : found_encoder_;
    });
    LoadPronunciationList();
    {
      // LibreOffice's folder in the run folder goes before the run folder
      // does. When the first legacy presentation is reached, it and the
      // ones after it are converted with one start of LibreOffice.
      LegacyConversions office(context_, OfficeWatch{&children_}, [this] {
        const auto first = files_.begin() + std::max(current_file_ - 1, 0);
        return std::vector<std::string>(first, files_.end());
      });
      office_ = &office;
      const ScopeGuard forget([this] { office_ = nullptr; });
      for (int i = 1; i <= file_count; ++i) {
        if (cancelled_.load()) {
          // The files not reached are not converted either.
          for (int k = i; k <= file_count; ++k) {
            const std::string& source = files_[static_cast<std::size_t>(k - 1)];
            not_converted_.push_back(source);
            ++stopped_count_;
            listener_.FileFinished({k, source, FileOutcome::kNotConverted, kStoppedReason, {}, 0});
          }
          break;
        }
        ConvertEntry(proc, i);
      }
    }
    end_work_on_throw.Dismiss();
    end_work();
  }
  current_file_ = 0;
  proc.Step(kDoneMessage, [&] {
    const RunSummary done = Summary(reports_before);
    Tell(NoticeKind::kClosing, DoneMessage(done.not_converted, done.parts_left_out, done.stopped,
                                           done.error_reports, done.without_text));
  });
}

SpeechSettings ConversionRun::FileSpeech() const {
  SpeechSettings speech = choices_.speech;
  if (speech.voice_index == kAutomaticVoice) speech.voice_index = file_voice_.value_or(0);
  return speech;
}

void ConversionRun::LoadPronunciationList() {
  lexicon_ = Lexicon();
  lexicon_path_ = choices_.pronunciation_list;
  const std::string& path = lexicon_path_;
  if (path.empty()) return;
  std::vector<LexiconProblem> problems;
  try {
    lexicon_ = Lexicon::Load(path, problems);
  } catch (const std::exception& e) {
    Tell(NoticeKind::kWarning, std::string(e.what()) + "; the slides are read without it.");
    return;
  }
  if (!choices_.tell_pronunciation_problems) return;
  for (const LexiconProblem& problem : problems) {
    Tell(NoticeKind::kWarning, path + ", line " + std::to_string(problem.line) + ": " +
                                   problem.reason + "; the line is skipped.");
  }
}

void ConversionRun::ConvertEntry(Procedure& proc, int i) {
  using namespace run_step;
  std::string source;
  bool converted = false;
  bool parts_left_out = false;
  // Why the file is not converted, where no failed step tells.
  std::string reason = "not converted";
  const int failures_before = proc.Failures();
  std::string output;
  double audio_seconds = 0;
  // Whatever happens below, an entry without a committed result is listed,
  // and the listener hears how the file ended.
  const ScopeGuard outcome([&] {
    // Converted or not, the file's audio work files are of no further use.
    RemoveAudioWorkFiles(work_.fd);
    meter_.FinishFile();
    FileResult result{i, source, FileOutcome::kConverted, {}, output, audio_seconds};
    if (converted && parts_left_out) {
      parts_left_out_.push_back(source);
      result.outcome = FileOutcome::kPartsLeftOut;
      result.reason = "some of its text could not be spoken";
    } else if (!converted) {
      not_converted_.push_back(source);
      result.outcome = FileOutcome::kNotConverted;
      result.output.clear();
      result.audio_seconds = 0;
      const bool stopped = cancelled_.load();
      if (stopped) ++stopped_count_;
      result.reason = stopped                              ? kStoppedReason
                      : proc.Failures() > failures_before ? proc.LastFailure()
                                                          : reason;
    }
    listener_.FileFinished(result);
  });

  current_file_ = i;
  source = files_[static_cast<std::size_t>(i - 1)];
  // One voice, volume and rate for the whole file, as its result records
  // them: a choice changed meanwhile counts from the next file on.
  meter_.StartFile(i);
  proc.Step(kDeleteOldWav, [&] { DeleteFileQuietly(work_, "output.wav"); });
  listener_.FileStarted(i, static_cast<int>(files_.size()), source);
  // Without an encoder that starts, speech would be wasted: told once, at
  // the step that found it missing or could not start it.
  if (!encoder_.usable()) {
    reason = "the encoder could not be started";
    return;
  }
  // With the automatic voice, the voice of this file's language is chosen
  // once its text is read.
  file_voice_.reset();
  // Fixed per file: the notes are read, or not, for the whole file.
  ooxml::ReadOptions read_options;
  read_options.notes = choices_.notes;
  read_options.properties = true;
  read_options.notice = [this, &source](const std::string& text) {
    Tell(NoticeKind::kWarning, ReadingNotice(source, text));
  };
  // The slides chosen, the pronunciation list for the voice's language:
  // fixed per file as well.
  const std::optional<SlideSelection> slides = choices_.slides;
  if (slides) read_options.slide_wanted = [slides](std::uint32_t n) { return slides->Contains(n); };
  read_options.skip_hidden = choices_.skip_hidden;
  // Once the text is read: the voice (when chosen by the language) and the
  // pronunciation list for the voice's language.
  const auto prepare = [this](const ooxml::PresentationContent& content) -> SlideRewrite {
    if (choices_.speech.voice_index == kAutomaticVoice && engine_ != nullptr) {
      file_voice_ = VoiceForLanguage(engine_->Voices(), content.language);
    }
    return [this, language = VoiceLanguage(engine_, FileSpeech())](std::string_view slide) {
      return PrepareScript(slide, lexicon_, language);
    };
  };
  // The program's own pause between slides, when one is chosen.
  const int slide_pause = choices_.slide_pause_ms;
  const std::string between_slides = slide_pause > 0 ? PauseToken(slide_pause) : std::string();
  ResultFacts facts;
  Phase(i, RunPhase::kReading);
  // The work file is UTF-8 whatever the voice: the cutting turns it into the
  // voice's encoding, dropping what that cannot carry.
  proc.Step(kExtractText, [&] {
    facts = FactsOf(ExtractPresentationContent(source, context_, TextEncoding::kUtf8,
                                               read_options, office_, prepare, between_slides),
                    source, slides.has_value() || read_options.skip_hidden);
  });
  // A failing check skips the file, as a missing text does.
  if (proc.Test(kTextMissing, [&] { return !FileExists(work_, "output.txt"); })) {
    reason = "no text could be read";
    return;
  }

  proc.Step(kOutputPath, [&] {
    // A bare file name lives in the current folder, not in the root.
    std::string folder = FolderOf(source);
    if (folder.empty()) folder = "./";
    output = folder + "/" + ResultFileName(source);
  });
  if (proc.Test(kIntoOutputFolder, [&] { return choices_.save == SaveOption::kOutputFolder; })) {
    proc.Step(kOutputFolderPath, [&] {
      output = NormalizeSeparators(choices_.OutputFolderFor(source) + "/" + FileNameOf(output));
    });
  } else if (proc.Test(kBesideSource,
                       [&] { return choices_.save == SaveOption::kBesideSource; })) {
    proc.Step(kBesideSourcePath, [&] {
      std::string folder = FolderOf(source);
      if (folder.empty()) folder = "./";
      output = NormalizeSeparators(folder + "/" + FileNameOf(output));
    });
  }
  // Fixed per file, so that the work file and its chunks agree.
  const TextEncoding encoding = WorkTextEncoding(engine_, FileSpeech().voice_index);
  std::int16_t chunk_count = 0;
  CutReport cut;
  proc.Step(kCutText, [&] {
    chunk_count = static_cast<std::int16_t>(
        CutWorkTextFile(notices_, work_, "output.txt", FileSpeech().rate, encoding, cut,
                        VoiceLanguage(engine_, FileSpeech())));
  });
  // The file's work is known now: the text of its chunks.
  std::uint64_t text_bytes = 0;
  for (int j = 1; j <= chunk_count; ++j) text_bytes += SizeIn(work_, ChunkName(j, ".txt"));
  meter_.FileText(text_bytes);
  // Slides of pictures alone would give a file of silence.
  if (chunk_count >= 1 && !cut.has_words) {
    reason = kNoTextReason;
    without_text_.push_back(source);
    return;
  }
  if (!cut.slides_with_dropped_letters.empty()) {
    Tell(NoticeKind::kWarning, DroppedLettersMessage(source, VoiceDescription(engine_, FileSpeech()),
                                                     cut.slides_with_dropped_letters));
  }

  // The result is written only through a descriptor created here in the
  // output folder (unnamed where the file system allows it) and put in
  // place only when it is complete.
  std::optional<PendingOutput> pending;
  proc.Step(kPendingOutput, [&] {
    // Below the chosen output folder (its mirrored sub-folders) no link is
    // followed: one planted there would lead the result elsewhere.
    pending.emplace(output, PendingOutput::Kind::kUnnamedIfPossible,
                    choices_.save == SaveOption::kOutputFolder
                        ? NormalizeSeparators(choices_.output_folder)
                        : std::string());
    if (!pending->temp_path().empty()) ArmAbandon(pending->temp_path());
  });
  const ScopeGuard disarm([this] { DisarmAbandon(); });
  if (!pending) return;  // nowhere to write: reported already

  bool all_chunks_encoded = chunk_count >= 1;
  std::size_t left_out = 0;  // pieces the engine could not speak
  const TranscriptFormat transcript = choices_.transcript;
  std::vector<ChunkAudio> audio(static_cast<std::size_t>(std::max<int>(chunk_count, 0)));
  for (int j = 1; j <= chunk_count && !cancelled_.load(); ++j) {
    ChunkAudio& chunk_audio = audio[static_cast<std::size_t>(j - 1)];
    std::string wav;
    proc.Step(kDeleteOldChunkWav, [&] {
      wav = ChunkName(j, ".wav");
      DeleteFileQuietly(work_, wav);
    });
    // The chunk's audio is levelled and encoded piece by piece while it is
    // spoken.
    PieceEncoder pieces(notices_, encoder_, work_, ChunkName(j, ".wav"), FileSpeech().volume,
                        choices_.EncoderPieces(), &children_);
    bool speech_failed = true;
    std::uint64_t samples = 0;
    if (phase_ != RunPhase::kSpeaking) Phase(i, RunPhase::kSpeaking);
    proc.Step(kSpeakChunk, [&] {
      if (wav.empty()) throw Error("Speaking chunk " + ChunkNumberText(j) + ": no work folder");
      const std::size_t k = static_cast<std::size_t>(j - 1);
      // Measured from the worker's start; the text's length is the chunk
      // file's until the worker tells it.
      const std::uint64_t chunk_bytes = SizeIn(work_, ChunkName(j, ".txt"));
      meter_.StartStep(Work::kSpeaking, chunk_bytes);
      struct Alongside : SpokenAudioSink {
        Alongside(PieceEncoder& pieces, WorkMeter& meter) : pieces(pieces), meter(meter) {}
        void Written(std::uint64_t samples) override {
          pieces.Take(samples);
          meter.SpeakingAlongside(samples, pieces.Encoded());
        }
        void SpokenAfresh() override {
          pieces.StartOver();
          meter.SpeakingAlongside(0, 0);
        }
        void Pass() override { pieces.Tend(); }
        PieceEncoder& pieces;
        WorkMeter& meter;
      } alongside(pieces, meter_);
      // A transcript needs each sentence's samples: the chunk is spoken
      // sentence by sentence.
      ChunkSpeech spoken = SpeakChunkInWorker(
          notices_, children_, engine_, FileSpeech(), work_, ChunkName(j, ".txt"), wav, source,
          k < cut.chunk_first_slide.size() ? cut.chunk_first_slide[k] : 1, SpeechWorkerCommand(),
          transcript != TranscriptFormat::kNone, Measure(Work::kSpeaking), &alongside);
      meter_.FinishStep();
      for (const ChunkSlide& slide : spoken.slides) samples += slide.samples;
      meter_.Spoken(chunk_bytes, samples);
      meter_.EncodedAlongside(pieces.Encoded(), samples);
      chunk_audio.slides = std::move(spoken.slides);
      chunk_audio.sentences = std::move(spoken.sentences);
      left_out += spoken.left_out.size();
      speech_failed = false;
    });
    // A chunk that could not be spoken (a WAV file that cannot be written,
    // a full work folder) already costs the file: told once, not for every
    // chunk after it.
    if (speech_failed) {
      all_chunks_encoded = false;
      break;
    }
    // A failing check skips the chunk, as a missing WAV file does.
    if (proc.Test(kChunkWavMissing, [&] { return !FileExists(work_, wav); })) {
      all_chunks_encoded = false;
      continue;
    }
    // Every voice at one loudness: what speech left over is levelled now,
    // piece by piece (see LevelSamples for why that levels the whole result).
    bool levelled = false;
    Phase(i, RunPhase::kLevelling);
    proc.Step(kLevelChunk, [&] {
      pieces.TakeAll();
      levelled = true;
    });
    if (!levelled) {
      all_chunks_encoded = false;
      continue;
    }
    bool encoded = false;
    Phase(i, RunPhase::kEncoding);
    const std::uint64_t encoded_before = pieces.Encoded();
    const std::uint64_t taken = pieces.Taken();
    meter_.StartStep(Work::kEncoding, taken - std::min(taken, encoded_before), taken);
    const auto encoding_progress = [&](std::uint64_t done, std::uint64_t total) {
      meter_.Report(Work::kEncoding, done - std::min(done, encoded_before),
                    total - std::min(total, encoded_before));
      TellProgress();
    };
    // The single chunk is encoded straight into the result; several go to
    // chunk MP3 files of the work folder, joined below.
    if (chunk_count == 1) {
      proc.Step(kEncodeSingle, [&] {
        encoded = pieces.Finish(pending->fd(), output, &chunk_audio.pieces, encoding_progress);
      });
    } else {
      proc.Step(kEncodeChunk, [&] {
        const Fd chunk_mp3 = OpenChunkFile(work_, j, ".mp3", O_WRONLY | O_CREAT | O_TRUNC);
        const std::string mp3 = work_.PathOf(ChunkName(j, ".mp3"));
        encoded = pieces.Finish(chunk_mp3.get(), mp3, &chunk_audio.pieces, encoding_progress);
      });
    }
    meter_.FinishStep();
    TellProgress(true);
    if (!encoded) {
      all_chunks_encoded = false;
      if (!pieces.failure().empty()) reason = pieces.failure();
    }
    proc.Step(kDeleteChunkWav, [&] { DeleteFileQuietly(work_, wav); });
    if (!encoder_.usable()) break;
  }

  // The finished result gets its tag and chapters just before it is put in
  // place, so that it appears complete with them.
  const SpeechSettings speech = FileSpeech();
  auto commit = [&] {
    if (cancelled_.load()) return;  // a stopped run puts no result in place
    Phase(i, RunPhase::kTagging);
    Mp3Metadata metadata;
    metadata.title = facts.title;
    metadata.artist = facts.author;
    metadata.software = std::string(config::kDisplayName) + " " + config::kVersion;
    metadata.comment = VoiceComment(engine_, speech);
    metadata.made_with =
        // The automatic choice is recorded as such: a later run asks for it so.
        ResultSettingsText(choices_.speech.voice_index == kAutomaticVoice ? kAutomaticVoiceName
                                                                            : VoiceName(engine_, speech),
                           speech, choices_.notes, choices_.bitrate,
                           ReadingChoicesText(choices_.slides, choices_.skip_hidden,
                                              lexicon_path_, choices_.slide_pause_ms,
                                              transcript));
    metadata.chapters = SlideChapters(audio, facts.slide_titles, kSampleRate);
    // The transcript is written before the result is put in place: a
    // result never stands with an old one.
    std::optional<PendingOutput> transcript_file;
    if (transcript != TranscriptFormat::kNone) {
      transcript_file.emplace(TranscriptPath(output, transcript),
                              PendingOutput::Kind::kUnnamedIfPossible,
                              choices_.save == SaveOption::kOutputFolder
                                  ? NormalizeSeparators(choices_.output_folder)
                                  : std::string());
      WriteAll(transcript_file->fd(),
               TranscriptText(SentenceCues(audio, facts.slide_titles, kSampleRate), transcript,
                              facts.title, facts.author),
               transcript_file->final_path());
    }
    // The finished result, complete and still unlinked: the tag goes in
    // through its descriptor, then it is put in place.
    WriteMp3Metadata(pending->fd(), output, metadata);
    // The result and its transcript stand together or not at all: the
    // transcript goes first, and back again if the result cannot follow.
    if (transcript_file) transcript_file->CommitKeepingReplaced();
    try {
      pending->Commit();
    } catch (...) {
      if (transcript_file) transcript_file->PutBack();
      throw;
    }
    converted = true;
    if (!metadata.chapters.empty()) audio_seconds = metadata.chapters.back().end_ms / 1000.0;
    parts_left_out = left_out > 0;
  };

  if (chunk_count == 1) {
    proc.Step(kCommitSingle, [&] {
      if (all_chunks_encoded && HasContent(*pending)) commit();
    });
    return;
  }

  bool joined = false;
  Phase(i, RunPhase::kJoining);
  proc.Step(kRunJoin, [&] { joined = AppendChunkFiles(work_, chunk_count, pending->fd(), output); });
  for (int j = 1; j <= chunk_count; ++j) {
    proc.Step(kDeleteChunkMp3, [&] { DeleteFileQuietly(work_, ChunkName(j, ".mp3")); });
  }
  proc.Step(kCommitJoined, [&] {
    if (joined && all_chunks_encoded && HasContent(*pending)) commit();
  });
}

bool ConversionRun::HasContent(const PendingOutput& pending) {
  struct stat st {};
  if (::fstat(pending.fd(), &st) != 0) ThrowSystemError("Cannot examine", pending.final_path(), errno);
  return st.st_size > 0;
}

}  // namespace talvorin

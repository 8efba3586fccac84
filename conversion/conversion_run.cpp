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
  kCountFiles = 114,
  kDeleteOldWav = 120,
  kFileHourglass = 122,
  kReadEntry = 126,
  kFileProgressValue = 128,
  kFileProgressText = 130,
  kPumpEvents = 132,
  kExtractText = 134,
  kTextMissing = 136,
  kOutputPath = 140,
  kIntoOutputFolder = 142,
  kOutputFolderPath = 144,
  kBesideSource = 146,
  kBesideSourcePath = 148,
  kChunkingText = 152,
  kCutText = 154,
  kPendingOutput = 156,
  kChunkText = 160,
  kDeleteOldChunkWav = 162,
  kSpeakChunk = 164,
  kChunkWavMissing = 166,
  kLevelChunk = 168,
  kEncodingText = 170,
  kEncodeSingle = 174,
  kEncodeChunk = 176,
  kDeleteChunkWav = 178,
  kSingleDoneText = 184,
  kCommitSingle = 186,
  kJoiningText = 192,
  kRunJoin = 206,
  kDeleteChunkMp3 = 212,
  kCommitJoined = 214,
  kDefaultPointer = 220,
  kResetProgressValue = 222,
  kResetProgressText = 224,
  kDoneMessage = 232,
  kFolderMissingMessage = 234,
  kNoFilesMessage = 236,
};
static_assert(DistinctSteps(kEmptyList, kOutputFolderUsable, kLockWorkFolder, kFindEncoder,
                            kCountFiles, kDeleteOldWav, kFileHourglass, kReadEntry,
                            kFileProgressValue, kFileProgressText, kPumpEvents, kExtractText,
                            kTextMissing, kOutputPath, kIntoOutputFolder, kOutputFolderPath,
                            kBesideSource, kBesideSourcePath, kChunkingText, kCutText,
                            kPendingOutput, kChunkText, kDeleteOldChunkWav, kSpeakChunk,
                            kChunkWavMissing, kLevelChunk, kEncodingText, kEncodeSingle,
                            kEncodeChunk, kDeleteChunkWav, kSingleDoneText, kCommitSingle,
                            kJoiningText, kRunJoin, kDeleteChunkMp3, kCommitJoined, kDefaultPointer, kResetProgressValue,
                            kResetProgressText, kDoneMessage, kFolderMissingMessage,
                            kNoFilesMessage));
}  // namespace run_step

constexpr std::uint32_t kSampleRate = 22050;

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
  ResultFacts facts{ResultTitle(content.title, source), content.author, {}};
  facts.slide_titles.reserve(content.slides.size());
  for (const ooxml::SlideMark& slide : content.slides) {
    std::string title = slide.part < content.titles.size() ? content.titles[slide.part] : std::string();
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

int FileProgressValue(int file, double fraction, int count) {
  const double value = std::floor((file - 1 + fraction) / count * 100.0);
  if (!std::isfinite(value)) throw Error("Setting the progress value: the file list is empty");
  return std::clamp(static_cast<int>(value), 0, 100);
}

void ConversionRun::ShowChunkProgress(int i, int halves_done, int halves) {
  // Nothing here can fail but a list that went away: the bar then stays.
  try {
    ui_.SetProgressValue(FileProgressValue(
        i, static_cast<double>(halves_done) / halves, ui_.Files().Count()));
  } catch (const std::exception&) {
  }
}

void ConversionRun::ProgressTextA(const std::string& source) {
  ui_.SetProgressText("Processing: " + FileNameOf(source) +
                      ".. please wait patiently.. please do not click on anything.." +
                      std::to_string(state_.progress_tick));
}

void ConversionRun::ProgressTextB(int i) {
  ui_.SetProgressText(FileProgressText(i, ui_.Files().Count(), state_.progress_tick));
}

void ConversionRun::ArmAbandon(const std::string& temp_path) noexcept {
  abandon_armed_.store(false);
  const std::size_t n = std::min(temp_path.size(), sizeof abandon_path_ - 1);
  std::memcpy(abandon_path_, temp_path.data(), n);
  abandon_path_[n] = '\0';
  abandon_armed_.store(n == temp_path.size());
}

void ConversionRun::DisarmAbandon() noexcept { abandon_armed_.store(false); }

void ConversionRun::Abandon() noexcept {
  children_.KillAll(SIGKILL);
  if (abandon_armed_.exchange(false)) ::unlink(abandon_path_);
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
  if (state_.is_saving) return;
  // Whatever happens below, the listener hears that the run has ended.
  const ScopeGuard finished([this] { listener_.RunFinished(not_converted_); });
  started_ = false;
  not_converted_.clear();
  parts_left_out_.clear();
  stopped_count_ = 0;
  const int reports_before = ui_.ErrorReportsShown();
  context_ = RunContext::Of(work_folder_);
  work_ = FolderRef{-1, {}};
  Procedure proc(ui_, kLocation);
  state_.is_saving = true;
  const ScopeGuard clear_busy([this] { state_.is_saving = false; });  // whatever happens

  if (proc.Test(kEmptyList, [&] { return ui_.Files().Count() == 0; })) {
    proc.Step(kNoFilesMessage, [&] { ui_.MessageBox("No files added."); });
    return;
  }
  // A failing check counts as passed: the run goes on.
  if (proc.Test(kOutputFolderUsable, [&] {
        return IsFolder(choices_.OutputFolderText()) ||
               choices_.Save() == SaveOption::kBesideSource;
      })) {
    started_ = true;
    ConvertAll(proc, reports_before);
  } else {
    proc.Step(kFolderMissingMessage,
              [&] { ui_.MessageBox("Folder does not exist. Please select another folder."); });
  }
}

void ConversionRun::ConvertAll(Procedure& proc, int reports_before) {
  using namespace run_step;
  std::unique_ptr<RunFolder> run_folder;
  proc.Step(kLockWorkFolder, [&] {
    ui_.SetMousePointer(kPointerHourglass);
    // A folder of the run's own, beside those of other runs of the user;
    // its children keep its lock, so that one outliving the run keeps it.
    auto made = std::make_unique<RunFolder>(context_.FolderFd(), context_.WorkFolder(), &children_);
    RemoveLeftovers(context_.FolderFd());
    // Everything of the run goes into its own folder from here on.
    context_ = RunContext(made->path(), made->OpenAgain());
    run_folder = std::move(made);
  });
  if (!run_folder) {
    // Without a work folder of its own no file can be converted: told once
    // (above), and the run ends without trying each file.
    int file_count = 0;
    proc.Step(kCountFiles, [&] { file_count = ui_.Files().Count(); });
    for (int i = 1; i <= file_count; ++i) {
      proc.Step(kReadEntry, [&] { not_converted_.push_back(ui_.Files().Item(i)); });
    }
    EndRun(proc);
    return;
  }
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
  encoder_.bitrate = choices_.Bitrate();
  proc.Step(kFindEncoder, [&] { encoder_.path = FindEncoder(); });

  int file_count = 0;
  proc.Step(kCountFiles, [&] { file_count = ui_.Files().Count(); });
  listener_.RunStarted(file_count);
  LoadPronunciationList();
  {
    // LibreOffice's folder in the run folder goes before the run folder does.
    // When the first legacy presentation is reached, it and the ones after it
    // are converted with one start of LibreOffice, under its progress text.
    LegacyConversions office(context_, OfficeWatch{&children_, &ui_}, [this, &file_count] {
      std::vector<std::string> upcoming;
      const int last = std::min(file_count, ui_.Files().Count());
      for (int k = std::max(state_.current_file_index, 1); k <= last; ++k) {
        upcoming.push_back(ui_.Files().Item(k));
      }
      return upcoming;
    });
    office_ = &office;
    const ScopeGuard forget([this] { office_ = nullptr; });
    for (int i = 1; i <= file_count; ++i) {
      if (cancelled_.load()) {
        // The files not reached are not converted either.
        for (int k = i; k <= file_count; ++k) {
          std::string source;
          proc.Step(kReadEntry, [&] { source = ui_.Files().Item(k); });
          not_converted_.push_back(source);
          ++stopped_count_;
          listener_.FileFinished({k, source, FileOutcome::kNotConverted, kStoppedReason});
        }
        break;
      }
      ConvertEntry(proc, i);
    }
  }

  end_work_on_throw.Dismiss();
  end_work();
  EndRun(proc);
  proc.Step(kDoneMessage, [&] {
    RunMessage done;
    done.kind = MessageKind::kClosing;
    // The files the stop left unfinished are the last ones listed.
    const auto failed_end = not_converted_.end() - stopped_count_;
    done.text = DoneMessage({not_converted_.begin(), failed_end}, parts_left_out_,
                            {failed_end, not_converted_.end()},
                            ui_.ErrorReportsShown() - reports_before, without_text_);
    ui_.Show(done);
  });
}

SpeechSettings ConversionRun::FileSpeech() const {
  SpeechSettings speech = choices_.Speech();
  if (speech.voice_index == kAutomaticVoice) speech.voice_index = file_voice_.value_or(0);
  return speech;
}

void ConversionRun::LoadPronunciationList() {
  lexicon_ = Lexicon();
  lexicon_path_ = choices_.PronunciationList();
  const std::string& path = lexicon_path_;
  if (path.empty()) return;
  const auto inform = [this](std::string text) {
    RunMessage notice;
    notice.kind = MessageKind::kInformation;
    notice.text = std::move(text);
    ui_.Show(notice);
  };
  std::vector<LexiconProblem> problems;
  try {
    lexicon_ = Lexicon::Load(path, problems);
  } catch (const std::exception& e) {
    inform(std::string(e.what()) + "; the slides are read without it.");
    return;
  }
  if (!choices_.TellPronunciationProblems()) return;
  for (const LexiconProblem& problem : problems) {
    inform(path + ", line " + std::to_string(problem.line) + ": " + problem.reason +
           "; the line is skipped.");
  }
}

void ConversionRun::EndRun(Procedure& proc) {
  using namespace run_step;
  proc.Step(kDefaultPointer, [&] { ui_.SetMousePointer(kPointerDefault); });
  proc.Step(kResetProgressValue, [&] { ui_.SetProgressValue(0); });
  proc.Step(kResetProgressText, [&] { ui_.SetProgressText("Progress Bar"); });
}

void ConversionRun::ConvertEntry(Procedure& proc, int i) {
  using namespace run_step;
  std::string source;
  bool converted = false;
  bool parts_left_out = false;
  // Why the file is not converted, where no failed step tells.
  std::string reason = "not converted";
  const int failures_before = proc.Failures();
  // Whatever happens below, an entry without a committed result is listed,
  // and the listener hears how the file ended.
  const ScopeGuard outcome([&] {
    // Converted or not, the file's audio work files are of no further use.
    RemoveAudioWorkFiles(work_.fd);
    FileResult result{i, source, FileOutcome::kConverted, {}};
    if (converted && parts_left_out) {
      parts_left_out_.push_back(source);
      result.outcome = FileOutcome::kPartsLeftOut;
      result.reason = "some of its text could not be spoken";
    } else if (!converted) {
      not_converted_.push_back(source);
      result.outcome = FileOutcome::kNotConverted;
      const bool stopped = cancelled_.load();
      if (stopped) ++stopped_count_;
      result.reason = stopped                              ? kStoppedReason
                      : proc.Failures() > failures_before ? proc.LastFailure()
                                                          : reason;
    }
    listener_.FileFinished(result);
  });

  state_.progress_tick = 0;
  state_.current_file_index = i;
  proc.Step(kDeleteOldWav, [&] { DeleteFileQuietly(ui_, work_, "output.wav"); });
  proc.Step(kFileHourglass, [&] { ui_.SetMousePointer(kPointerHourglass); });
  Tick();
  proc.Step(kReadEntry, [&] { source = ui_.Files().Item(i); });
  listener_.FileStarted(i, ui_.Files().Count(), source);
  // The bar shows the files done; this file's share grows as its chunks
  // are spoken and encoded (ShowChunkProgress).
  proc.Step(kFileProgressValue,
            [&] { ui_.SetProgressValue(FileProgressValue(i, 0.0, ui_.Files().Count())); });
  proc.Step(kFileProgressText, [&] { ProgressTextA(source); });
  proc.Step(kPumpEvents, [&] { ui_.PumpEvents(); });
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
  read_options.notes = choices_.Notes();
  read_options.properties = true;
  read_options.notice = [this, &source](const std::string& text) {
    RunMessage notice;
    notice.kind = MessageKind::kInformation;
    notice.text = ReadingNotice(source, text);
    ui_.Show(notice);
  };
  // The slides chosen, the pronunciation list for the voice's language:
  // fixed per file as well.
  const std::optional<SlideSelection> slides = choices_.Slides();
  if (slides) read_options.slide_wanted = [slides](std::uint32_t n) { return slides->Contains(n); };
  read_options.skip_hidden = choices_.SkipHidden();
  // Once the text is read: the voice (when chosen by the language) and the
  // pronunciation list for the voice's language.
  const auto prepare = [this](const ooxml::PresentationContent& content) -> SlideRewrite {
    if (choices_.Speech().voice_index == kAutomaticVoice && engine_ != nullptr) {
      file_voice_ = VoiceForLanguage(engine_->Voices(), content.language);
    }
    return [this, language = VoiceLanguage(engine_, FileSpeech())](std::string_view slide) {
      return PrepareScript(slide, lexicon_, language);
    };
  };
  // The program's own pause between slides, when one is chosen.
  const int slide_pause = choices_.SlidePause();
  const std::string between_slides = slide_pause > 0 ? PauseToken(slide_pause) : std::string();
  ResultFacts facts;
  listener_.PhaseStarted(i, RunPhase::kReading);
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

  const std::string base = StripExtension(FileNameOf(source));
  std::string output;
  proc.Step(kOutputPath, [&] {
    // A bare file name lives in the current folder, not in the root.
    std::string folder = FolderOf(source);
    if (folder.empty()) folder = "./";
    output = folder + "/" + base + ".mp3";
  });
  if (proc.Test(kIntoOutputFolder, [&] { return choices_.Save() == SaveOption::kOutputFolder; })) {
    proc.Step(kOutputFolderPath, [&] {
      output = NormalizeSeparators(choices_.OutputFolderFor(source) + "/" + FileNameOf(output));
    });
  } else if (proc.Test(kBesideSource,
                       [&] { return choices_.Save() == SaveOption::kBesideSource; })) {
    proc.Step(kBesideSourcePath, [&] {
      std::string folder = FolderOf(source);
      if (folder.empty()) folder = "./";
      output = NormalizeSeparators(folder + "/" + FileNameOf(output));
    });
  }
  // Fixed per file, so that the work file and its chunks agree.
  const TextEncoding encoding = WorkTextEncoding(engine_, FileSpeech().voice_index);
  Tick();
  proc.Step(kChunkingText, [&] { ProgressTextB(i); });
  std::int16_t chunk_count = 0;
  CutReport cut;
  proc.Step(kCutText, [&] {
    chunk_count = static_cast<std::int16_t>(
        CutWorkTextFile(ui_, work_, "output.txt", FileSpeech().rate, encoding, cut,
                        VoiceLanguage(engine_, FileSpeech())));
  });
  // Slides of pictures alone would give a file of silence.
  if (chunk_count >= 1 && !cut.has_words) {
    reason = kNoTextReason;
    without_text_.push_back(source);
    return;
  }
  if (!cut.slides_with_dropped_letters.empty()) {
    RunMessage notice;
    notice.kind = MessageKind::kInformation;
    notice.text = DroppedLettersMessage(source, VoiceDescription(engine_, FileSpeech()),
                                        cut.slides_with_dropped_letters);
    ui_.Show(notice);
  }

  // The result is written only through a descriptor created here in the
  // output folder (unnamed where the file system allows it) and put in
  // place only when it is complete.
  std::optional<PendingOutput> pending;
  proc.Step(kPendingOutput, [&] {
    // Below the chosen output folder (its mirrored sub-folders) no link is
    // followed: one planted there would lead the result elsewhere.
    pending.emplace(output, PendingOutput::Kind::kUnnamedIfPossible,
                    choices_.Save() == SaveOption::kOutputFolder
                        ? NormalizeSeparators(choices_.OutputFolderText())
                        : std::string());
    if (!pending->temp_path().empty()) ArmAbandon(pending->temp_path());
  });
  const ScopeGuard disarm([this] { DisarmAbandon(); });
  if (!pending) return;  // nowhere to write: reported already

  bool all_chunks_encoded = chunk_count >= 1;
  std::size_t left_out = 0;  // pieces the engine could not speak
  const TranscriptFormat transcript = choices_.Transcript();
  std::vector<ChunkAudio> audio(static_cast<std::size_t>(std::max<int>(chunk_count, 0)));
  for (int j = 1; j <= chunk_count && !cancelled_.load(); ++j) {
    ChunkAudio& chunk_audio = audio[static_cast<std::size_t>(j - 1)];
    std::string wav;
    Tick();
    proc.Step(kChunkText, [&] { ProgressTextB(i); });
    proc.Step(kDeleteOldChunkWav, [&] {
      wav = ChunkName(j, ".wav");
      DeleteFileQuietly(ui_, work_, wav);
    });
    bool speech_failed = true;
    listener_.PhaseStarted(i, RunPhase::kSpeaking);
    listener_.ChunkStarted(i, RunPhase::kSpeaking, j, chunk_count);
    proc.Step(kSpeakChunk, [&] {
      if (wav.empty()) throw Error("Speaking chunk " + ChunkNumberText(j) + ": no work folder");
      const std::size_t k = static_cast<std::size_t>(j - 1);
      // A transcript needs each sentence's samples: the chunk is spoken
      // sentence by sentence.
      ChunkSpeech spoken = SpeakChunkInWorker(
          ui_, state_, children_, engine_, FileSpeech(), work_, ChunkName(j, ".txt"), wav,
          source, k < cut.chunk_first_slide.size() ? cut.chunk_first_slide[k] : 1,
          SpeechWorkerCommand(), transcript != TranscriptFormat::kNone);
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
    ShowChunkProgress(i, 2 * j - 1, 2 * chunk_count);
    // A failing check skips the chunk, as a missing WAV file does.
    if (proc.Test(kChunkWavMissing, [&] { return !FileExists(work_, wav); })) {
      all_chunks_encoded = false;
      continue;
    }
    // Every voice at one loudness; the chunk is levelled on its own (see
    // LevelSpeech for why that levels the whole result).
    proc.Step(kLevelChunk, [&] { LevelSpeech(work_, wav, FileSpeech().volume); });
    Tick();
    proc.Step(kEncodingText, [&] { ProgressTextB(i); });
    bool encoded = false;
    listener_.PhaseStarted(i, RunPhase::kEncoding);
    listener_.ChunkStarted(i, RunPhase::kEncoding, j, chunk_count);
    // The single chunk is encoded straight into the result; several go to
    // chunk MP3 files of the work folder, joined below.
    if (chunk_count == 1) {
      proc.Step(kEncodeSingle, [&] {
        encoded = EncodeInPieces(ui_, state_, encoder_, work_, wav, pending->fd(), output,
                                 choices_.EncoderPieces(), &children_, &chunk_audio.pieces);
      });
    } else {
      proc.Step(kEncodeChunk, [&] {
        const Fd chunk_mp3 = OpenChunkFile(work_, j, ".mp3", O_WRONLY | O_CREAT | O_TRUNC);
        const std::string mp3 = work_.PathOf(ChunkName(j, ".mp3"));
        encoded = EncodeInPieces(ui_, state_, encoder_, work_, wav, chunk_mp3.get(), mp3,
                                 choices_.EncoderPieces(), &children_, &chunk_audio.pieces);
      });
    }
    if (!encoded) all_chunks_encoded = false;
    ShowChunkProgress(i, 2 * j, 2 * chunk_count);
    proc.Step(kDeleteChunkWav, [&] { DeleteFileQuietly(ui_, work_, wav); });
    if (!encoder_.usable()) break;
  }

  // The finished result gets its tag and chapters just before it is put in
  // place, so that it appears complete with them.
  const SpeechSettings speech = FileSpeech();
  auto commit = [&] {
    if (cancelled_.load()) return;  // a stopped run puts no result in place
    Mp3Metadata metadata;
    metadata.title = facts.title;
    metadata.artist = facts.author;
    metadata.software = std::string(config::kDisplayName) + " " + config::kVersion;
    metadata.comment = VoiceComment(engine_, speech);
    metadata.made_with =
        // The automatic choice is recorded as such: a later run asks for it so.
        ResultSettingsText(choices_.Speech().voice_index == kAutomaticVoice ? kAutomaticVoiceName
                                                                            : VoiceName(engine_, speech),
                           speech, choices_.Notes(), choices_.Bitrate(),
                           ReadingChoicesText(choices_.Slides(), choices_.SkipHidden(),
                                              lexicon_path_, choices_.SlidePause(),
                                              transcript));
    metadata.chapters = SlideChapters(audio, facts.slide_titles, kSampleRate);
    // The transcript is written before the result is put in place, and put
    // in place right after it: a result never stands with an old one.
    std::optional<PendingOutput> transcript_file;
    if (transcript != TranscriptFormat::kNone) {
      transcript_file.emplace(TranscriptPath(output, transcript),
                              PendingOutput::Kind::kUnnamedIfPossible,
                              choices_.Save() == SaveOption::kOutputFolder
                                  ? NormalizeSeparators(choices_.OutputFolderText())
                                  : std::string());
      WriteAll(transcript_file->fd(),
               TranscriptText(SentenceCues(audio, facts.slide_titles, kSampleRate), transcript,
                              facts.title, facts.author),
               transcript_file->final_path());
    }
    // The finished result, complete and still unlinked: the tag goes in
    // through its descriptor, then it is put in place.
    WriteMp3Metadata(pending->fd(), output, metadata);
    pending->Commit();
    if (transcript_file) transcript_file->Commit();
    converted = true;
    parts_left_out = left_out > 0;
  };

  Tick();
  proc.Step(kSingleDoneText, [&] { ProgressTextB(i); });
  if (chunk_count == 1) {
    proc.Step(kCommitSingle, [&] {
      if (all_chunks_encoded && HasContent(*pending)) commit();
    });
    return;
  }

  Tick();
  proc.Step(kJoiningText, [&] { ProgressTextB(i); });
  bool joined = false;
  listener_.PhaseStarted(i, RunPhase::kJoining);
  proc.Step(kRunJoin, [&] {
    joined = AppendChunkFiles(ui_, work_, chunk_count, pending->fd(), output);
  });
  for (int j = 1; j <= chunk_count; ++j) {
    proc.Step(kDeleteChunkMp3,
              [&] { DeleteFileQuietly(ui_, work_, ChunkName(j, ".mp3")); });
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

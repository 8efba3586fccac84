// `talvorin text`: the text of presentations, as read or as spoken.
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/console_ui.h"
#include "session/session.h"
#include "session/signal_ending.h"
#include "util/scope_guard.h"

namespace talvorin {

// Prints each file's text to `out` as the session reads it and reports problems on `err`. It
// returns 1 when a file failed or output could not be written, and 2 when the list or the voice
// cannot be used. The voice, lexicon, slides and skip-hidden options without --spoken are a usage
// error.
int RunText(TextOptions o, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> files = std::move(o.files);
  if (files.empty()) throw UsageError{"no file given"};
  if (!o.spoken && (o.voice || o.lexicon || o.slides || o.skip_hidden)) {
    throw UsageError{"--voice, --lexicon, --slides and --skip-hidden need --spoken"};
  }
  // An interrupted read stops LibreOffice and removes its folder.
  SignalEnding ending("\ntalvorin: interrupted\n");
  Session session;
  // On the command line an index means one voice under every locale.
  session.UseFixedVoiceOrder();
  // An interrupt abandons the run. The guard is declared after `session`, so it clears this hook
  // before the session is destroyed.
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
    // Becomes 1 once any file fails; a notice leaves it unchanged.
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
      // Each finished file is flushed, so its text is out before the next file starts.
      if (!Flushed(out, err, "text")) throw OutputFailed{-1};
    }
    void FileFailed(std::size_t index, const std::string& reason) override {
      // Some of its text may be out already; its line is ended first.
      if (started) Write(lines.End());
      if (started && !Flushed(out, err, "text")) throw OutputFailed{-1};
      started = false;
      // A failed file is reported and the reading goes on with the next file.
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
      // Without --lexicon the default list is used, and an empty path skips the list check.
      if (!o.lexicon) o.lexicon = Session::DefaultPronunciationList();
      choices.pronunciation_list = *o.lexicon;
      if (!choices.pronunciation_list.empty()) {
        try {
          // Problems in the list are only warnings. Only a list whose check throws ends the
          // command with 2.
          for (const std::string& problem : Session::CheckPronunciationList(choices.pronunciation_list)) {
            err << "talvorin: " << EscapeControls(choices.pronunciation_list) << ": "
                << EscapeControls(problem) << '\n';
          }
        } catch (const std::exception& e) {
          err << "talvorin text: " << EscapeControls(e.what()) << '\n';
          return 2;
        }
      }
      // Without --voice, "0" is used, so the first voice is chosen.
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
      // An errno of 0 means the stream failed without a system error to name.
      err << "talvorin text: cannot write to standard output: "
          << (failed.errnum != 0 ? std::strerror(failed.errnum) : "write failed") << '\n';
    }
    return 1;
  }
  return printer.status;
}

}  // namespace talvorin

// The user interface of the headless commands: message boxes become lines
// on standard error, questions are answered No, input boxes take their
// default answer.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/file_list_model.h"
#include "core/run_events.h"
#include "app/ui_port.h"

namespace talvorin {

class ConsoleUi : public UserInterface {
 public:
  explicit ConsoleUi(std::ostream& err) : err_(err) {}

  Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                    const std::string& title) override;
  std::string InputBox(const std::string& prompt, const std::string& title,
                       const std::string& default_answer) override;
  void PumpEvents() override {}
  void SetProgressValue(int value) override { progress_value_ = value; }
  int ProgressValue() const override { return progress_value_; }
  void SetProgressText(const std::string& text) override { progress_text_ = text; }
  std::string ProgressText() const override { return progress_text_; }
  FileList& Files() override { return files_; }

 protected:
  std::ostream& err_;

 private:
  MemoryFileList files_;
  int progress_value_ = 0;
  std::string progress_text_ = "Progress Bar";
};

// One problem with `file` as one line, without its line feed:
// "talvorin: FILE: reason". The file's own quoted name is left out of the
// reason ("Cannot read '/a.pptx': No such file" -> "Cannot read: No such
// file"), line breaks in it become spaces, and control characters in both
// are escaped (EscapeControls). Without a file: "talvorin: reason".
std::string ProblemLine(std::string_view file, std::string_view reason);

// The line a finished file gets without a terminal, without its line feed:
// "talvorin: [3/10] FILE" and, unless it was converted whole, ": not
// converted" or ": parts left out".
std::string FinishedLine(int entry, int count, std::string_view file, FileOutcome outcome);

// The lines a run's problems give on the command line: one for each
// message of the run, and one for a file that was not converted whole,
// unless its reason was the message just told for it. The run's closing
// message gives none: the command's summary takes its place.
class RunProblems {
 public:
  void FileStarted(const std::string& source) {
    source_ = source;
    in_file_ = true;
    told_.clear();
  }
  // The line for `notice` (see ProblemLine), naming the file it came
  // during; empty for none.
  std::string ForNotice(const RunNotice& notice);
  // The line for how a file ended; empty when there is nothing to tell.
  std::string ForFinished(const FileResult& result);

 private:
  std::string source_;
  bool in_file_ = false;
  std::string told_;  // the last reason told during the current file
};

// What the live line of a terminal shows of a conversion.
struct LiveStatus {
  int files_done = 0;
  int file_count = 0;
  std::string file;        // the file being converted; empty: none
  std::string phase;       // what is done with it ("speaking"); empty: none
  int percent = -1;        // how far the file is; negative: not known
  double seconds_left = -1;  // negative: not known yet
};
// The line, within columns - 1 characters: "3/10 done  deck.pptx: speaking
// 40%  about 1 min 05 s left"; the file's name is what gives way.
std::string LiveStatusLine(const LiveStatus& status, int columns);

// The seconds left of a conversion `done` (0..1) of the way through after
// `elapsed` seconds; negative while too little is done to tell.
double SecondsLeft(double elapsed, double done);

// "1 h 02 min", "3 min 05 s", "12 s".
std::string DurationText(double seconds);

// The extracted text as lines for a terminal or a pipe: a paragraph's end
// (CR, CR LF or LF) and a slide break end a line with LF, a soft line break
// (VT) becomes a space, spaces at the end of a line are dropped, and the
// text ends with LF unless it is empty. Fed piece by piece.
class TextLines {
 public:
  // What `piece` gives; spaces that may end a line are held back.
  std::string Feed(std::string_view piece);
  // The end of the text: its last line's LF, if one is open. The state is
  // fresh afterwards.
  std::string End();

 private:
  std::size_t spaces_ = 0;  // held back
  bool open_line_ = false;  // characters written since the last LF
  bool after_cr_ = false;   // an LF after it ends nothing more
};

// Message text with CR LF, lone CR and VT turned into line feeds, and every
// other control character written as \xNN (see EscapeControls).
std::string ToConsoleText(const std::string& text);

// `text` with control characters (those below 32 and 127) written as \xNN,
// so that a file name cannot move the cursor, retitle or clear the terminal.
std::string EscapeControls(std::string_view text);

}  // namespace talvorin

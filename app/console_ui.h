// The user interface of the headless commands: message boxes become lines
// on standard error, questions are answered No, input boxes take their
// default answer.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/file_list_model.h"
#include "core/ui_port.h"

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

  int MessageCount() const { return message_count_; }

 protected:
  std::ostream& err_;

 private:
  MemoryFileList files_;
  int progress_value_ = 0;
  std::string progress_text_ = "Progress Bar";
  int message_count_ = 0;
};

// The live progress line of a terminal `columns` wide: a 20-character bar
// for `value` (0..100), "index/count", and the progress text with its
// control characters as blanks, shortened by ElideProgressText so that the
// line stays within columns - 1 and its tick counter shows.
std::string LiveProgressLine(int value, int index, int count, std::string_view text, int columns);

// Message text with CR LF, lone CR and VT turned into line feeds, and every
// other control character written as \xNN (see EscapeControls).
std::string ToConsoleText(const std::string& text);

// `text` with control characters (those below 32 and 127) written as \xNN,
// so that a file name cannot move the cursor, retitle or clear the terminal.
std::string EscapeControls(std::string_view text);

}  // namespace talvorin

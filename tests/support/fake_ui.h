// A scripted user interface for tests: records every message box, input
// box, progress change and pointer change, and answers from queues.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_list_model.h"
#include "core/prompts.h"
#include "app/ui_port.h"

namespace talvorin::testing {

struct ShownMessage {
  std::string text;
  Buttons buttons;
  Icon icon;
  std::string title;  // as shown: the application title when none was given
  bool operator==(const ShownMessage&) const = default;
};

class FakeUi : public UserInterface {
 public:
  Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                    const std::string& title) override;
  std::string InputBox(const std::string& prompt, const std::string& title,
                       const std::string& default_answer) override;
  void PumpEvents() override;
  void SetProgressValue(int value) override;
  int ProgressValue() const override { return progress_value_; }
  void SetProgressText(const std::string& text) override;
  std::string ProgressText() const override { return progress_text_; }
  void SetMousePointer(int pointer) override;
  int MousePointer() const override { return pointer_; }
  FileList& Files() override { return files; }
  void StepStarting(std::string_view location, int step) override {
    if (on_step) on_step(location, step);
  }

  // Message texts only, in order.
  std::vector<std::string> MessageTexts() const;

  // Answers for the next Yes/No boxes (default when empty: kNo).
  std::deque<Answer> answers;
  // Answers for the next input boxes (default when empty: cancel, "").
  std::deque<std::string> inputs;
  // Runs inside every PumpEvents(), e.g. to press a button mid-run.
  std::function<void()> on_pump;
  // Runs as each numbered statement starts; throwing makes it fail.
  std::function<void(std::string_view location, int step)> on_step;

  std::vector<ShownMessage> messages;
  std::vector<std::string> prompts;
  std::vector<int> progress_values;
  std::vector<std::string> progress_texts;
  std::vector<int> pointers;
  int pump_count = 0;
  MemoryFileList files;

 private:
  int progress_value_ = 0;
  std::string progress_text_ = "Progress Bar";
  int pointer_ = kPointerDefault;
};

// Answers the procedures' questions from queues and records them.
class ScriptedPrompts : public TextPrompt, public YesNoQuestion {
 public:
  std::string AskText(const std::string& prompt, const std::string& default_answer) override;
  bool AskYesNo(const std::string& question) override;

  // Typed answers for the next text prompts (default when empty: cancel, "").
  std::deque<std::string> inputs;
  // Answers for the next Yes/No questions (default when empty: No).
  std::deque<bool> answers;
  std::vector<std::string> prompts;    // as asked
  std::vector<std::string> defaults;   // the default answers they offered
  std::vector<std::string> questions;  // the Yes/No questions as asked
};

}  // namespace talvorin::testing

/*
 * Implements the scripted doubles declared in fake_ui.h. Each call first appends what it was asked
 * to a public vector, then answers from the front of a public queue, and falls back to a fixed
 * answer once that queue is empty. FakeUi also keeps the latest progress value, progress text and
 * pointer for its getters, while the vectors keep the whole history. ScriptedPrompts works the
 * same way for text and yes/no questions.
 */
#include "support/fake_ui.h"

namespace talvorin::testing {

Answer FakeUi::MessageBox(const std::string& text, Buttons buttons, Icon icon,
                          const std::string& title) {
  // The recorded title is the one the user would see: an empty title is replaced with
  // ApplicationTitle().
  messages.push_back({text, buttons, icon, title.empty() ? ApplicationTitle() : title});
  // An OK-only box takes no queued answer, so `answers` holds only the answers for the boxes that
  // ask something, in order.
  if (buttons == Buttons::kOk) return Answer::kOk;
  if (answers.empty()) return Answer::kNo;
  const Answer a = answers.front();
  answers.pop_front();
  return a;
}

std::string FakeUi::InputBox(const std::string& prompt, const std::string&,
                             const std::string&) {
  prompts.push_back(prompt);
  // An empty queue answers "", which the caller treats as a cancelled box.
  if (inputs.empty()) return {};
  std::string s = inputs.front();
  inputs.pop_front();
  return s;
}

void FakeUi::PumpEvents() {
  ++pump_count;
  if (on_pump) on_pump();
}

void FakeUi::SetProgressValue(int value) {
  progress_value_ = value;
  progress_values.push_back(value);
}

void FakeUi::SetProgressText(const std::string& text) {
  progress_text_ = text;
  progress_texts.push_back(text);
}

void FakeUi::SetMousePointer(int pointer) {
  pointer_ = pointer;
  pointers.push_back(pointer);
}

std::vector<std::string> FakeUi::MessageTexts() const {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.text);
  return out;
}

std::string ScriptedPrompts::AskText(const std::string& prompt,
                                     const std::string& default_answer) {
  prompts.push_back(prompt);
  defaults.push_back(default_answer);
  if (inputs.empty()) return {};
  std::string s = inputs.front();
  inputs.pop_front();
  return s;
}

bool ScriptedPrompts::AskYesNo(const std::string& question) {
  questions.push_back(question);
  // Each question pops one answer; once the queue is empty, every further question is answered No.
  if (answers.empty()) return false;
  const bool yes = answers.front();
  answers.pop_front();
  return yes;
}

}  // namespace talvorin::testing

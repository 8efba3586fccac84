/*
 * Passes a run's boxes, progress and pointer changes to its RunListener as events. The last
 * progress value and text are kept here, so the getters answer without asking the listener.
 */
#include "core/listener_ui.h"

#include <utility>

namespace talvorin {

ListenerUi::ListenerUi(RunListener& listener, const std::vector<std::string>& files,
                       std::string application_title)
    : listener_(listener) {
  // The list is copied entry by entry, so later changes to the caller's vector never reach the
  // run.
  for (const std::string& file : files) files_.Append(file);
  SetApplicationTitle(std::move(application_title));
}

Answer ListenerUi::MessageBox(const std::string& text, Buttons buttons, Icon icon,
                              const std::string& title) {
  RunMessage message;
  message.text = text;
  message.buttons = buttons;
  message.icon = icon;
  message.title = title;
  return listener_.Message(message);
}

std::string ListenerUi::InputBox(const std::string&, const std::string&,
                                 const std::string& default_answer) {
  return default_answer;
}

void ListenerUi::SetProgressValue(int value) {
  progress_value_ = value;
  listener_.ProgressValue(value);
}

void ListenerUi::SetProgressText(const std::string& text) {
  progress_text_ = text;
  listener_.ProgressText(text);
}

void ListenerUi::SetMousePointer(int pointer) {
  // The base class records the pointer first, then the listener is told.
  PointerDisplay::SetMousePointer(pointer);
  listener_.Pointer(pointer);
}

}  // namespace talvorin

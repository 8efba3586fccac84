// The front ends' user-interface port: message and input boxes, the
// progress bar, the pointer and event pumping. The Qt window, the console
// and the tests' scripted interface each implement it; the layers below
// talk to the user through notices (core/run_events.h) and narrow ports
// (core/prompts.h) only.
#pragma once

#include <string>
#include <utility>
#include <string_view>

#include "core/file_list_model.h"
#include "core/run_events.h"

namespace talvorin {

// Lets other handlers run inside a long one (a folder scan on the window's
// thread).
class EventPump {
 public:
  virtual ~EventPump() = default;
  // Handles every window event already waiting, then returns.
  virtual void PumpEvents() = 0;
};

// Message box buttons, icons and answers keep the classic numeric values.
enum class Buttons { kOk = 0, kYesNo = 4 };
enum class Icon { kNone = 0, kExclamation = 48 };
enum class Answer { kOk = 1, kYes = 6, kNo = 7 };

// Window mouse-pointer values.
inline constexpr int kPointerDefault = 0;
inline constexpr int kPointerHourglass = 11;
inline constexpr int kPointerCustom = 99;

// Messages to the user and questions answered by the user: the window's
// boxes. Notices (a failed step's report among them) are shown as boxes.
class Messages : public Notices {
 public:
  // Modal message box. An empty title shows the application title.
  virtual Answer MessageBox(const std::string& text, Buttons buttons = Buttons::kOk,
                            Icon icon = Icon::kNone, const std::string& title = {}) = 0;
  // Modal input box; returns the typed text, empty text on cancel.
  virtual std::string InputBox(const std::string& prompt, const std::string& title = {},
                               const std::string& default_answer = {}) = 0;

  // A notice as its box: an error report as "Application Error" with the
  // exclamation icon, a warning with the icon, anything else plain.
  void Notify(const RunNotice& notice) override;

  // Caption of every message box that has no title of its own.
  const std::string& ApplicationTitle() const { return application_title_; }
  void SetApplicationTitle(std::string title) { application_title_ = std::move(title); }

 private:
  std::string application_title_ = "Talvorin";
};

// The progress bar and its text.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void SetProgressValue(int value) = 0;  // 0..100
  virtual int ProgressValue() const = 0;
  virtual void SetProgressText(const std::string& text) = 0;
  virtual std::string ProgressText() const = 0;
};

// The window's mouse pointer (0, 11 or 99). A front end without one keeps
// the value only, which is what this does unless overridden.
class PointerDisplay {
 public:
  virtual ~PointerDisplay() = default;
  virtual void SetMousePointer(int pointer) { pointer_ = pointer; }
  virtual int MousePointer() const { return pointer_; }

 private:
  int pointer_ = kPointerDefault;
};

// Everything the front ends drive: the ports above, event pumping and the
// file list (core/file_list_model.h). The procedures below the front ends
// take the notices (run_events.h) and the narrow ports (prompts.h and the
// controls' ports) instead.
class UserInterface : public Messages,
                      public Progress,
                      public PointerDisplay,
                      public EventPump {
 public:
  virtual FileList& Files() = 0;
};

// Makes the title derived from the product name the application title.
void SetApplicationTitle(Messages& ui);

}  // namespace talvorin

// The user interface a run sees when it works on a thread of its own: what
// the run would show goes to a RunListener as typed events, the file list is
// the run's own copy of the list taken when it started, and nothing is
// pumped (the front end's event loop goes on by itself).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/file_list_model.h"
#include "core/run_events.h"
#include "core/ui_port.h"

namespace talvorin {

class ListenerUi : public UserInterface {
 public:
  ListenerUi(RunListener& listener, const std::vector<std::string>& files,
             std::string application_title);

  Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                    const std::string& title) override;
  Answer Show(const RunMessage& message) override { return listener_.Message(message); }
  // A run asks for no typed answer; the default is taken.
  std::string InputBox(const std::string& prompt, const std::string& title,
                       const std::string& default_answer) override;
  void PumpEvents() override {}
  void SetProgressValue(int value) override;
  int ProgressValue() const override { return progress_value_; }
  void SetProgressText(const std::string& text) override;
  std::string ProgressText() const override { return progress_text_; }
  void SetMousePointer(int pointer) override;
  FileList& Files() override { return files_; }
  bool ShowsErrorReports() const override { return !holding_back_.load(); }
  // From any thread, as the run is stopped: the failures that follow are
  // the stop's doing and are not reported.
  void HoldBackErrorReports() noexcept { holding_back_.store(true); }

 private:
  std::atomic<bool> holding_back_{false};
  RunListener& listener_;
  MemoryFileList files_;
  int progress_value_ = 0;
  std::string progress_text_;
};

}  // namespace talvorin

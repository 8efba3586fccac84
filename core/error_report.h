// The one general failure path: a numbered-step procedure reports an
// unexpected failure with its location and current step, then goes on with
// the next statement.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/ui_port.h"

namespace talvorin {

// Composes the report text: description, CR LF, "in <location> ",
// "at line <step>", CR CR, the support sentence.
std::string ComposeApplicationError(std::string_view description, std::string_view location,
                                    int step);

// Shows the report ("Application Error", exclamation icon, OK) and returns
// when the user has closed it.
void ReportApplicationError(UserInterface& ui, std::string_view description,
                            std::string_view location, int step);

// Text of the exception currently being handled (call inside a catch).
std::string DescribeCurrentException();

// A reporting procedure. Every statement runs through Step() or Test() with
// its number; a failure inside is reported with this procedure's location and
// that number, and the caller simply goes on with its next statement:
//
//   Procedure proc(ui, "Tessaly2021/08/31.Form1.PushButton1_Click");
//   proc.Step(100, [&] { ... });
//   if (proc.Test(104, [&] { return ui.Files().Count() == 0; })) { ... }
//
// Failures of called subroutines surface with the caller's current step.
class Procedure {
 public:
  Procedure(UserInterface& ui, std::string location)
      : ui_(ui), location_(std::move(location)) {}

  // Runs one numbered statement; a failure is reported and swallowed.
  template <class F>
  void Step(int number, F&& statement) {
    step_ = number;
    try {
      std::forward<F>(statement)();
    } catch (...) {
      Report();
    }
  }

  // Runs a numbered test. A failure is reported and counts as true, so the
  // block the test guards is entered.
  template <class F>
  bool Test(int number, F&& predicate) {
    step_ = number;
    try {
      return static_cast<bool>(std::forward<F>(predicate)());
    } catch (...) {
      Report();
      return true;
    }
  }

  // Number of the last statement started.
  int CurrentStep() const { return step_; }
  const std::string& Location() const { return location_; }
  UserInterface& Ui() const { return ui_; }

 private:
  void Report();

  UserInterface& ui_;
  std::string location_;
  int step_ = 0;
};

}  // namespace talvorin

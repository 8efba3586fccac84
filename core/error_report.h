// The one general failure path: a numbered-step procedure reports an
// unexpected failure with its location and current step, then goes on with
// the next statement.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/run_events.h"

namespace talvorin {

// Composes the report text: description, CR LF, "in <location> ",
// "at line <step>", CR CR, the support sentence.
std::string ComposeApplicationError(std::string_view description, std::string_view location,
                                    int step);

// Gives `notices` the report (an error report notice, which the window
// shows as "Application Error" with the exclamation icon) and counts it in
// its ErrorReportsShown(). Nothing is given while `notices` holds its
// reports back.
void ReportApplicationError(Notices& notices, std::string_view description,
                            std::string_view location, int step);

// Text of the exception currently being handled (call inside a catch).
std::string DescribeCurrentException();

// What a numbered statement's failure leads to. Every policy skips the rest
// of the failed statement and goes on with the next one.
enum class OnFailure {
  kReport,    // the "Application Error" report with location and step
  kSilent,    // nothing
  kRemember,  // nothing now; Failed() tells the caller afterwards
};

// The outcome of a numbered test. A test whose predicate fails counts as
// true and enters the block it guards, so the outcome can only be tested as
// it is (if, &&, ?:): it cannot be negated, compared or stored as a bool.
// Where the guarded block is the "not" case, the predicate says so itself:
//
//   if (proc.Test(run_step::kTextMissing, [&] { return !FileExists(text_file); })) return;
class TestOutcome {
 public:
  explicit TestOutcome(bool entered) : entered_(entered) {}
  explicit operator bool() const { return entered_; }
  bool operator!() const = delete;

 private:
  bool entered_;
};

// A procedure with numbered statements. Each statement that can fail runs
// through Step() or Test() with its number; a failure inside is handled by
// the procedure's policy with that number, and the caller simply goes on
// with its next statement:
//
//   Procedure proc(ui, run_step::kLocation);
//   proc.Step(run_step::kFindEncoder, [&] { encoder.path = FindEncoder(); });
//   if (proc.Test(run_step::kEmptyList, [&] { return files.Count() == 0; })) { ... }
//
// Failures of called subroutines surface with the caller's current step.
// A procedure's numbers are named in one enum beside its location and
// checked there to be distinct (core/step_table.h).
// Statements that cannot fail are written as plain code between the steps.
class Procedure {
 public:
  Procedure(Notices& notices, std::string location, OnFailure policy = OnFailure::kReport)
      : notices_(notices), location_(std::move(location)), policy_(policy) {}

  // Runs one numbered statement; a failure is handled and swallowed.
  template <class F>
  void Step(int number, F&& statement) {
    try {
      Start(number);
      std::forward<F>(statement)();
    } catch (...) {
      Fail();
    }
  }

  // Runs a numbered test. A failure is handled and counts as true, so the
  // block the test guards is entered.
  template <class F>
  TestOutcome Test(int number, F&& predicate) {
    try {
      Start(number);
      return TestOutcome(static_cast<bool>(std::forward<F>(predicate)()));
    } catch (...) {
      Fail();
      return TestOutcome(true);
    }
  }

  // Number of the last statement started.
  int CurrentStep() const { return step_; }
  // Whether any statement has failed so far, how many did, and the
  // description of the last failure.
  bool Failed() const { return failed_; }
  int Failures() const { return failures_; }
  const std::string& LastFailure() const { return last_failure_; }
  const std::string& Location() const { return location_; }

 private:
  void Start(int number) {
    step_ = number;
    notices_.StepStarting(location_, number);
  }
  void Fail();

  Notices& notices_;
  std::string location_;
  OnFailure policy_;
  int step_ = 0;
  bool failed_ = false;
  int failures_ = 0;
  std::string last_failure_;
};

}  // namespace talvorin

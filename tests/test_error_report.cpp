// The "Application Error" report and the numbered-step rule.
#include <gtest/gtest.h>

#include <array>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error_report.h"
#include "core/step_table.h"
#include "support/fake_ui.h"
#include "util/error.h"

namespace talvorin {
namespace {

using testing::FakeUi;

constexpr const char* kLoad = "Tessaly2021/08/31.Form1.Form_Load";

TEST(ErrorReport, LayoutTitleAndIcon) {
  FakeUi ui;
  ReportApplicationError(ui, "File not found", kLoad, 142);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].text,
            "File not found\r\nin Tessaly2021/08/31.Form1.Form_Load at line 142\r\r"
            "Please email screenshot of this message to support@zandrel.example");
  EXPECT_EQ(ui.messages[0].title, "Application Error");
  EXPECT_EQ(ui.messages[0].icon, Icon::kExclamation);
  EXPECT_EQ(ui.messages[0].buttons, Buttons::kOk);
}

void FailingSubroutine() { throw Error("Cannot open '/x.pptx': Permission denied"); }

TEST(Procedure, ReportsStepAndGoesOn) {
  FakeUi ui;
  Procedure proc(ui, kLoad);
  std::vector<int> ran;
  proc.Step(100, [&] { throw Error("first"); });
  proc.Step(102, [&] { ran.push_back(102); });
  proc.Step(142, [&] {
    FailingSubroutine();  // the caller's step is shown, not the subroutine's
    ran.push_back(-1);    // the rest of the failed statement is lost
  });
  proc.Step(144, [&] { ran.push_back(144); });
  EXPECT_EQ(ran, (std::vector<int>{102, 144}));
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0].text.substr(0, ui.messages[0].text.find('\r')), "first");
  EXPECT_NE(ui.messages[0].text.find(" at line 100\r\r"), std::string::npos);
  EXPECT_NE(ui.messages[1].text.find("Permission denied\r\nin " + std::string(kLoad) +
                                     " at line 142\r\r"),
            std::string::npos);
  EXPECT_EQ(proc.CurrentStep(), 144);
}

TEST(Procedure, FailedTestEntersItsBlock) {
  FakeUi ui;
  Procedure proc(ui, kLoad);
  EXPECT_TRUE(proc.Test(104, [&]() -> bool { throw std::runtime_error("boom"); }));
  EXPECT_FALSE(static_cast<bool>(proc.Test(106, [] { return false; })));
  EXPECT_TRUE(proc.Test(108, [] { return true; }));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].text.find("boom\r\n"), std::string::npos);
  EXPECT_NE(ui.messages[0].text.find("at line 104"), std::string::npos);
}

// A caller cannot turn the rule round: the outcome of a test is neither
// negated nor taken as a plain bool, so a failed test always enters the
// block under the `if` (the predicate itself says "not" where needed).
template <class T>
concept Negatable = requires(T value) { !value; };
static_assert(!Negatable<TestOutcome>);
static_assert(!std::is_convertible_v<TestOutcome, bool>);

TEST(Procedure, SilentAndRememberingPoliciesGoOnWithoutAReport) {
  FakeUi ui;
  for (const OnFailure policy : {OnFailure::kSilent, OnFailure::kRemember}) {
    Procedure proc(ui, kLoad, policy);
    std::vector<int> ran;
    proc.Step(100, [&] { ran.push_back(100); });
    EXPECT_FALSE(proc.Failed());
    proc.Step(102, [&] { throw Error("gone"); });
    if (proc.Test(104, [&]() -> bool { throw Error("gone too"); })) ran.push_back(104);
    proc.Step(106, [&] { ran.push_back(106); });
    EXPECT_EQ(ran, (std::vector<int>{100, 104, 106}));
    EXPECT_TRUE(proc.Failed());
  }
  EXPECT_TRUE(ui.messages.empty());
}

TEST(Procedure, LoopBodyFailuresKeepTheLoopGoing) {
  FakeUi ui;
  Procedure proc(ui, "Tessaly2021/08/31.Form1.PushButton1_Click");
  int done = 0;
  for (int i = 1; i <= 3; ++i) {
    proc.Step(134, [&] {
      if (i == 2) throw Error("bad deck");
    });
    proc.Step(136, [&] { ++done; });
  }
  EXPECT_EQ(done, 3);
  EXPECT_EQ(ui.messages.size(), 1u);
}

// A procedure's step numbers as its source names them: a repeated number
// (two statements reported "at line 106") is caught while compiling.
namespace repeat_step {
enum : int { kFirst = 100, kSecond = 106, kThird = 108, kRepeated = 106 };
}  // namespace repeat_step
static_assert(DistinctSteps(repeat_step::kFirst, repeat_step::kSecond, repeat_step::kThird));
static_assert(!DistinctSteps(repeat_step::kFirst, repeat_step::kSecond, repeat_step::kThird,
                             repeat_step::kRepeated));
static_assert(DistinctSteps());
static_assert(DistinctSteps(100));

TEST(StepTable, FindsAnyRepeatedNumber) {
  struct Case {
    std::array<int, 4> numbers;
    bool distinct;
  };
  const Case cases[] = {
      {{100, 102, 104, 106}, true},
      {{106, 104, 102, 100}, true},
      {{0, 1, 2, 3}, true},           // 0 is a number like any other
      {{100, 100, 104, 106}, false},  // first two
      {{100, 102, 106, 106}, false},  // last two
      {{106, 102, 104, 106}, false},  // first and last
      {{100, 104, 102, 104}, false},  // apart
      {{7, 7, 7, 7}, false},
  };
  for (const Case& c : cases) {
    // Called at run time on the same numbers the compile-time check sees.
    const bool distinct = std::apply([](auto... n) { return DistinctSteps(n...); }, c.numbers);
    EXPECT_EQ(distinct, c.distinct) << c.numbers[0] << ' ' << c.numbers[1] << ' ' << c.numbers[2]
                                    << ' ' << c.numbers[3];
  }
}

}  // namespace
}  // namespace talvorin

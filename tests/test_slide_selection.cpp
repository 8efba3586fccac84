// Slide numbers and ranges as a user writes them.
#include "core/slide_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvorin {
namespace {

// Each case gives numbers that must be inside and outside the selection and its written form.
// Spaces are dropped (" 2 , 4 - 6 " is written "2,4-6"), "3-" has no upper end, "-2" starts at 1
// and is written "1-2", and "7,7" keeps the repeat.
TEST(SlideSelection, ReadsNumbersAndRanges) {
  const struct {
    const char* text;
    std::vector<std::uint32_t> in, out;
    const char* written;
  } cases[] = {
      {"1-5,8", {1, 3, 5, 8}, {6, 7, 9}, "1-5,8"},
      {" 2 , 4 - 6 ", {2, 4, 6}, {1, 3, 7}, "2,4-6"},
      {"3-", {3, 4, 4000000000u}, {1, 2}, "3-"},
      {"-2", {1, 2}, {3}, "1-2"},
      {"7,7", {7}, {6, 8}, "7,7"},
  };
  for (const auto& c : cases) {
    std::string reason;
    // An empty result means refusal, and reason then holds the explanation.
    const auto selection = SlideSelection::Parse(c.text, reason);
    // ASSERT ends the test here, because every later line dereferences the selection.
    ASSERT_TRUE(selection) << c.text << ": " << reason;
    for (std::uint32_t n : c.in) EXPECT_TRUE(selection->Contains(n)) << c.text << " " << n;
    for (std::uint32_t n : c.out) EXPECT_FALSE(selection->Contains(n)) << c.text << " " << n;
    EXPECT_EQ(selection->Text(), c.written);
  }
}

// Refused: an empty or blank text, 0, letters, a reversed range, a lone dash, an empty item, a
// chained range, a plus sign, a number too large, a decimal, and any separator other than a comma.
// Each refusal must give a reason.
TEST(SlideSelection, RefusesWhatIsNoSlideNumber) {
  for (const char* text : {"", " ", "0", "a", "1-b", "5-3", "-", "1,,2", "1-2-3", "+4",
                           "99999999999", "2.5", "1;2"}) {
    std::string reason;
    EXPECT_FALSE(SlideSelection::Parse(text, reason)) << "'" << text << "'";
    EXPECT_FALSE(reason.empty()) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace talvorin

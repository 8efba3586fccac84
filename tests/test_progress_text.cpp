// The progress text on one line: the window's bar shortens a long file name
// in its middle and keeps the tick counter.
#include <gtest/gtest.h>

#include <string>

#include "app/progress_text.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

// Measures width in UTF-8 characters, not bytes, so a two-byte é counts as one; the test hands
// this to ElideProgressText as its measure.
int Characters(std::string_view text) { return static_cast<int>(Utf8CharCount(text)); }

// Builds names from multi-byte characters, where cutting by bytes and cutting by characters would
// give different results.
std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The fixed words that sit between the file name and the tick counter in every long case, so each
// case differs only in its name, width and counter.
const std::string kTail = ".. please wait patiently.. please do not click on anything..";

TEST(ElideProgressText, ShortensTheNameInItsMiddleThenTheTextBeforeTheCounter) {
  const std::string long_name = "Quarterly results of the northern region, final version.pptx";
  const struct {
    const char* what;
    std::string text;
    // The room to fit into, in the units that Characters returns.
    int width;
    std::string shown;
  } cases[] = {
      {"fits as it is", "Processing: a.pptx" + kTail + "7", 200, "Processing: a.pptx" + kTail + "7"},
      {"exactly fits", "Processing: a.pptx" + kTail + "7", 79, "Processing: a.pptx" + kTail + "7"},
      {"the name loses its middle", "Processing: " + long_name + kTail + "12", 100,
       "Processing: Quarterly res\u2026version.pptx" + kTail + "12"},
      {"then the words after the name lose their end",
       "Processing: " + long_name + kTail + "2147483647", 100,
       "Processing: Quarterly re\u2026version.pptx.. please wait patiently.. please do not "
       "click on an\u20262147483647"},
      {"a short name stays whole", "Processing: " + std::string(20, 'a') + kTail + "3", 82,
       "Processing: " + std::string(20, 'a') + ".. please wait patiently.. please do not click "
       "o\u20263"},
      {"a name of characters, not bytes, is cut between them",
       "Processing: " + Repeated("\u00e9", 40) + ".pptx" + kTail + "3", 100,
       "Processing: " + Repeated("\u00e9", 13) + "\u2026" + Repeated("\u00e9", 8) + ".pptx" +
           kTail + "3"},
      {"no room for a readable name: the text loses its end",
       "Processing: " + long_name + kTail + "5", 30, "Processing: Quarterly result\u20265"},
      {"no name in the text", "Processing file 3 of 12" + std::string(kTail) + "41", 40,
       "Processing file 3 of 12.. please wait\u202641"},
      {"room for the counter only", "Processing: " + long_name + kTail + "123", 2, "\u2026123"},
      {"no counter", "Please wait while the folder is scanned", 20, "Please wait while t\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The measure is passed in, so this test sets the width unit rather than the function.
    const std::string shown = ElideProgressText(c.text, c.width, Characters);
    EXPECT_EQ(shown, c.shown);
    // A result of four characters or fewer is just the ellipsis and the counter, such as "…123" at
    // width 2: the counter stays whole even past the width, so the bound is not checked there.
    if (Characters(c.shown) > 4) {
      EXPECT_LE(Characters(shown), c.width);
    }
  }
}

}  // namespace
}  // namespace talvorin

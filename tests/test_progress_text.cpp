// The progress text on one line: the window's bar and the terminal's live
// line shorten a long file name in its middle and keep the tick counter.
#include <gtest/gtest.h>

#include <string>

#include "app/console_ui.h"
#include "core/progress_text.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

int Characters(std::string_view text) { return static_cast<int>(Utf8CharCount(text)); }

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kTail = ".. please wait patiently.. please do not click on anything..";

TEST(ElideProgressText, ShortensTheNameInItsMiddleThenTheTextBeforeTheCounter) {
  const std::string long_name = "Quarterly results of the northern region, final version.pptx";
  const struct {
    const char* what;
    std::string text;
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
    const std::string shown = ElideProgressText(c.text, c.width, Characters);
    EXPECT_EQ(shown, c.shown);
    if (Characters(c.shown) > 4) {
      EXPECT_LE(Characters(shown), c.width);
    }
  }
}

// At 80 columns the live line keeps its bar, its file count and the tick
// counter; the long name is what gives way.
TEST(LiveProgressLine, FitsEightyColumnsWithTheCounterVisible) {
  const std::string name(120, 'n');
  const std::string text = "Processing: " + name + "-end.pptx" + kTail + "9876";
  const std::string line = LiveProgressLine(50, 2, 3, text, 80);
  EXPECT_EQ(Characters(line), 79);
  EXPECT_EQ(line.rfind("[##########          ] 2/3 Processing: nnn", 0), 0u) << line;
  EXPECT_NE(line.find("\u2026"), std::string::npos) << line;
  EXPECT_NE(line.find("-end.pptx.. please "), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 4), "9876");

  // Control characters in a file name show as blanks, never move the cursor.
  EXPECT_EQ(LiveProgressLine(0, 1, 1, "Processing: a\rb\x1b.pptx..1", 80),
            "[                    ] 1/1 Processing: a b .pptx..1");
  // A short text is left alone.
  EXPECT_EQ(LiveProgressLine(100, 1, 1, "Processing: a.pptx..1", 80),
            "[####################] 1/1 Processing: a.pptx..1");
}

}  // namespace
}  // namespace talvorin

// The pronunciation list: how its lines are read and what its rules make
// of a slide's text.
#include "speech/lexicon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/work_text.h"
#include "support/test_paths.h"
#include "util/error.h"

namespace talvorin {
namespace {

constexpr char kList[] =
    "# product names\n"
    "SQL==sequel\n"
    "GUI==gooey\n"
    "kubectl==cube control\n"
    "C++==C plus plus\n"
    "e.g.==for example\n"
    "Talvorin==Tal vorin\n"
    "Talvorin Pro==Tal vorin professional\n"
    "/(\\d+)\\s?ms\\b/==$1 milliseconds\n"
    "/\\bv(\\d+)\\.(\\d+)\\b/==version $1 point $2\n"
    "[de]\n"
    "z.B.==zum Beispiel\n"
    "GUI==grafische Oberfläche\n"
    "[*]\n"
    "WiFi==why fly\n";

TEST(Lexicon, RulesRewriteWholeWordsForTheVoicesLanguage) {
  std::vector<LexiconProblem> problems;
  const Lexicon lexicon = Lexicon::Parse(kList, problems);
  EXPECT_TRUE(problems.empty());
  const struct {
    const char* language;
    const char* text;
    const char* spoken;
  } cases[] = {
      // Plain rules: whole words only, case-insensitive without capitals.
      {"en", "Run kubectl, then KUBECTL.", "Run cube control, then cube control."},
      {"en", "kubectlx and xkubectl stay", "kubectlx and xkubectl stay"},
      // With capitals the case must match.
      {"en", "SQL and sql and MySQL", "sequel and sql and MySQL"},
      // Marks inside the written form; the longest rule wins at a start.
      {"en", "C++ e.g. this", "C plus plus for example this"},
      {"en", "Talvorin Pro beats Talvorin", "Tal vorin professional beats Tal vorin"},
      // A replacement is not rewritten again by another rule.
      {"en", "Talvorin", "Tal vorin"},
      // Patterns with groups, after the plain rules.
      {"en", "It takes 20ms, or 30 ms, in v2.5.", "It takes 20 milliseconds, or 30 milliseconds, in version 2 point 5."},
      // Scoped rules: only for their language ("de" covers "de-at"); the
      // scope ends at [*].
      {"de-at", "GUI z.B. WiFi", "grafische Oberfläche zum Beispiel why fly"},
      {"en-us", "GUI z.B. WiFi", "gooey z.B. why fly"},
      {"", "GUI z.B.", "gooey z.B."},
      // Text beyond ASCII around a rule: a letter there continues the word.
      {"en", "ÄGUI GUI…", "ÄGUI gooey…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lexicon.Apply(c.text, c.language), c.spoken) << c.language << ": " << c.text;
  }
}

// Pause markers become pauses of their length, whatever else the text
// holds; the list rewrites the words around them, never the pauses.
TEST(Lexicon, PauseMarkersBecomePausesAndTheListLeavesThemAlone) {
  const auto pause = [](int ms) { return PauseToken(ms); };
  const struct {
    const char* text;
    std::string script;
  } cases[] = {
      {"a [pause] b", "a " + pause(1000) + " b"},
      {"[PAUSE:2.5]end", pause(2500) + "end"},
      {"x[pause: 0.25 ]y[pause:3]", "x" + pause(250) + "y" + pause(3000)},
      {"longest [pause:99] is ten seconds", "longest " + pause(10000) + " is ten seconds"},
      // The text's own group separators are no pauses, also when they
      // enclose digits: they go.
      {"a\x1d" "500\x1d" "b [pause:1]\x1d", "a500b " + pause(1000)},
      // Not markers: left as text.
      {"[pause:] [pause:x] [pause 2] [pauses] [pause:-1] [pause:1.5.2]",
       "[pause:] [pause:x] [pause 2] [pauses] [pause:-1] [pause:1.5.2]"},
  };
  const Lexicon none;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PrepareScript(c.text, none, "en"), c.script);
  }
  // The list's rules work around pauses: neither its "pause" rule nor its
  // digit pattern reaches the pause itself.
  std::vector<LexiconProblem> problems;
  const Lexicon lexicon =
      Lexicon::Parse(std::string(kList) + "pause==paws\n/\\d/==digit\n", problems);
  ASSERT_TRUE(problems.empty());
  EXPECT_EQ(PrepareScript("GUI[pause:1]GUI pause 2", lexicon, "en"),
            "gooey" + pause(1000) + "gooey paws digit");
  // A script cut at its pauses: words, pause, words...
  // (The parts look into the text: it must outlive them.)
  const std::string script = "a" + pause(700) + pause(10000) + "b";
  const std::vector<ScriptPart> parts = SplitPauses(script);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].text, "a");
  EXPECT_EQ(parts[1].pause_ms, 700);
  EXPECT_EQ(parts[2].text, "");
  EXPECT_EQ(parts[3].pause_ms, 10000);
  EXPECT_EQ(parts[4].text, "b");
  EXPECT_EQ(WithoutPauses("a" + pause(700) + "b\x1d" "c"), "abc");
}

// A presentation's pauses are held to a total: the pause that reaches it
// is shortened, the ones after it go, their words stay.
TEST(Lexicon, APresentationsPausesAreHeldToATotal) {
  const auto pause = [](int ms) { return PauseToken(ms); };
  const struct {
    const char* what;
    std::string text;
    long long max_ms;
    std::string capped;
    bool cut;
  } cases[] = {
      {"within the total", "a" + pause(1000) + "b" + pause(2000), 3000,
       "a" + pause(1000) + "b" + pause(2000), false},
      {"the pause that passes it shortened", "a" + pause(1000) + "b" + pause(2000), 2500,
       "a" + pause(1000) + "b" + pause(1500), true},
      {"the ones after it gone, their words kept",
       pause(3000) + "a" + pause(10) + "\fb" + pause(10) + "c", 3000, pause(3000) + "a\fbc", true},
      {"no pauses", "just words", 0, "just words", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    EXPECT_EQ(CapPauses(text, c.max_ms), c.cut);
    EXPECT_EQ(text, c.capped);
  }
  // A thousand ten-second pauses of a few bytes each: half an hour in all.
  std::string many;
  for (int k = 0; k < 1000; ++k) many += "x" + pause(10000);
  EXPECT_TRUE(CapPauses(many));
  long long total = 0;
  for (const ScriptPart& part : SplitPauses(many)) total += std::max(0, part.pause_ms);
  EXPECT_EQ(total, kMaxPresentationPauseMilliseconds);
  EXPECT_EQ(WithoutPauses(many), std::string(1000, 'x'));
}

TEST(Lexicon, MalformedLinesAreNamedByNumberAndSkipped) {
  std::vector<LexiconProblem> problems;
  const Lexicon lexicon = Lexicon::Parse(
      "\xEF\xBB\xBFok==fine\r\n"
      "no separator here\n"
      "==nothing written\n"
      "/unclosed(group/==x\n"
      "[de\n"
      "[d e]\n"
      "\n"
      "  # an indented comment\n"
      "good==better\n",
      problems);
  ASSERT_EQ(problems.size(), 5u);
  const int lines[] = {2, 3, 4, 5, 6};
  for (std::size_t i = 0; i < problems.size(); ++i) {
    EXPECT_EQ(problems[i].line, lines[i]) << problems[i].reason;
    EXPECT_FALSE(problems[i].reason.empty());
  }
  EXPECT_EQ(lexicon.size(), 2u);
  EXPECT_EQ(lexicon.Apply("ok, good", "en"), "fine, better");
}

TEST(Lexicon, APatternThatRunsAwayLeavesTheTextAsItWas) {
  std::vector<LexiconProblem> problems;
  const Lexicon lexicon = Lexicon::Parse("/(a+)+b/==x\n/c/==d\n", problems);
  ASSERT_TRUE(problems.empty());
  const std::string text = std::string(40, 'a') + " c";
  // Catastrophic backtracking stops at the matcher's limit; the next rule
  // still applies.
  EXPECT_EQ(lexicon.Apply(text, "en"), std::string(40, 'a') + " d");
}

TEST(Lexicon, LoadNamesAFileItCannotRead) {
  testing::TempDir dir;
  std::vector<LexiconProblem> problems;
  try {
    Lexicon::Load(dir / "missing.txt", problems);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("missing.txt"), std::string::npos) << e.what();
  }
  testing::WriteFile(dir / "list.txt", "a==b\n");
  EXPECT_EQ(Lexicon::Load(dir / "list.txt", problems).Apply("a", ""), "b");
}

TEST(Lexicon, LanguageScopes) {
  const struct {
    const char* scope;
    const char* language;
    bool in;
  } cases[] = {
      {"", "en", true},   {"", "", true},       {"en", "en", true},     {"en", "en-us", true},
      {"en", "EN_GB", true}, {"en-us", "en", false}, {"en", "eng", false}, {"de", "", false},
      {"pt-br", "pt-BR", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageInScope(c.scope, c.language), c.in) << c.scope << " / " << c.language;
  }
}

}  // namespace
}  // namespace talvorin

// The settings texts and conversions, and the save-option procedures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folder_browser.h"
#include "session/output_location.h"
#include "core/settings_store.h"
#include "support/fake_ui.h"
#include "util/error.h"

namespace talvorin {
namespace {

// SettingText stores booleans as "True" and "False" and integers in decimal, so the read checks
// below compare against those exact texts.
TEST(SettingsStore, TextsAreTheStoredForms) {
  EXPECT_EQ(SettingText(true), "True");
  EXPECT_EQ(SettingText(false), "False");
  EXPECT_EQ(SettingText(-3), "-3");
  MemorySettingsStore store;
  // The store starts empty, so the read returns the default it is given, here SettingText(100).
  EXPECT_EQ(store.ReadSetting("Volume Level", SettingText(100)), "100");
  store.WriteSetting("Volume Level", "42");
  // Once the key is written, the stored "42" wins over the default "100".
  EXPECT_EQ(store.ReadSetting("Volume Level", "100"), "42");
}

// Text with no leading number gives 0 ("abc", "", "- 3"), and trailing text is ignored ("12abc"
// gives 12). Exponents count ("1e2" gives 100). Halves round to the even neighbour: "2.5" gives 2,
// "3.5" gives 4 and "-2.5" gives -2, while "2.6" rounds up to 3.
TEST(SettingsStore, IntegerReadsTakeTheLeadingNumberAndRoundHalvesToEven) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"100", 100}, {"-3", -3},  {"  7", 7},    {"2.5", 2},   {"3.5", 4},  {"-2.5", -2},
      {"2.6", 3},   {"abc", 0},  {"", 0},       {"12abc", 12}, {"1e2", 100}, {"+4", 4},
      {".5", 0},    {"1.5", 2},  {"- 3", 0},
  };
  // The quoted text streamed after the check names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(SettingInteger(c.text), c.expected) << '"' << c.text << '"';
  // "1e30" is a valid number but too large for an int, and the read throws instead of clamping.
  EXPECT_THROW(SettingInteger("1e30"), Error);
}

// Both "True" and "true" are accepted, and any nonzero integer such as -1 counts as true.
TEST(SettingsStore, BooleanReadsAcceptWordsAndNumbersOnly) {
  EXPECT_TRUE(SettingBoolean("True"));
  EXPECT_FALSE(SettingBoolean("False"));
  EXPECT_TRUE(SettingBoolean("1"));
  EXPECT_TRUE(SettingBoolean("-1"));
  EXPECT_FALSE(SettingBoolean("0"));
  EXPECT_TRUE(SettingBoolean("true"));
  // Unlike SettingInteger, which reads "abc" as 0, these texts throw: empty, another word, a
  // number with trailing text, and a word that only begins with "True".
  for (const char* bad : {"", "yes", "1x", "Truth"}) {
    EXPECT_THROW(SettingBoolean(bad), Error) << '"' << bad << '"';
  }
}

// A folder dialog that answers from a script and records how it was opened.
class ScriptedBrowser : public FolderBrowser {
 public:
  // Joins title and start folder with "|" so a test can compare each whole call as one string. It
  // returns the scripted answer.
  std::string BrowseForFolder(const std::string& title, const std::string& start) override {
    calls.push_back(title + "|" + start);
    return answer;
  }
  // The text the dialog returns; left empty it acts as a cancelled dialog.
  std::string answer;
  // One entry per opening, in call order.
  std::vector<std::string> calls;
};

// Both keys are written on every call: the second call rewrites each of them with the opposite
// value.
TEST(OutputLocation, OptionClickStoresBothOptions) {
  MemorySettingsStore store;
  StoreSaveOptions(store, false, true);
  EXPECT_EQ(store.Values().at("Option1"), "False");
  EXPECT_EQ(store.Values().at("Option2"), "True");
  StoreSaveOptions(store, true, false);
  EXPECT_EQ(store.Values().at("Option1"), "True");
  EXPECT_EQ(store.Values().at("Option2"), "False");
}

// The dialog starts at the stored LastFolder, and the choice is stored only as LastFolderDot. The
// setter receives the choice with one closing separator: "/home/u/out" becomes "/home/u/out/",
// while "/" stays "/" and does not become "//".
TEST(OutputLocation, BrowseStartsAtLastFolderAndStoresTheChoiceAsLastFolderDot) {
  const struct {
    std::string chosen;
    std::string folder_text;
  } cases[] = {{"/home/u/out", "/home/u/out/"}, {"/", "/"}};
  for (const auto& c : cases) {
    testing::FakeUi ui;
    MemorySettingsStore store;
    // This stored folder is what the dialog must be opened at.
    store.WriteSetting("LastFolder", "/home/u/scan");
    ScriptedBrowser browser;
    browser.answer = c.chosen;
    RememberedFolders folders;
    std::vector<std::string> set;
    // The setter lambda collects every text passed to it, so the check below can prove exactly one
    // call.
    BrowseOutputFolder(ui, store, browser, folders, [&](const std::string& t) { set.push_back(t); });
    EXPECT_EQ(browser.calls, std::vector<std::string>{"Please select folder:|/home/u/scan"});
    EXPECT_EQ(set, std::vector<std::string>{c.folder_text});
    EXPECT_EQ(store.Values().at("LastFolderDot"), c.chosen);
    // Browsing leaves LastFolder as it was; the choice goes only into the dot form, in both the
    // store and RememberedFolders.
    EXPECT_EQ(store.Values().at("LastFolder"), "/home/u/scan");
    EXPECT_EQ(folders.last_folder, "/home/u/scan");
    EXPECT_EQ(folders.last_folder_dot, c.chosen);
    // A successful browse shows no message.
    EXPECT_TRUE(ui.messages.empty());
  }
}

// An empty answer means the setter is not called and no key is written, not even LastFolderDot.
TEST(OutputLocation, CancelledBrowseChangesAndStoresNothing) {
  testing::FakeUi ui;
  MemorySettingsStore store;
  ScriptedBrowser browser;  // answers empty text: cancelled
  RememberedFolders folders;
  bool set = false;
  BrowseOutputFolder(ui, store, browser, folders, [&](const std::string&) { set = true; });
  EXPECT_FALSE(set);
  EXPECT_TRUE(store.Values().empty());
  // With no LastFolder stored, the dialog opens with an empty start folder.
  EXPECT_EQ(browser.calls, std::vector<std::string>{"Please select folder:|"});
}

// Closing separators are trimmed ("/a/b/" gives "/a/b"), but a root of one or more slashes is kept
// as "/" rather than trimmed to empty.
TEST(OutputLocation, BrowsedFolderFormDropsClosingSeparatorsButKeepsTheRoot) {
  EXPECT_EQ(BrowsedFolderForm("/a/b/"), "/a/b");
  EXPECT_EQ(BrowsedFolderForm("/a/b"), "/a/b");
  EXPECT_EQ(BrowsedFolderForm("/"), "/");
  EXPECT_EQ(BrowsedFolderForm("//"), "/");
}

}  // namespace
}  // namespace talvorin

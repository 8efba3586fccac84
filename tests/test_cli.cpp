// The headless command line.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "app/cli.h"
#include "support/test_paths.h"

namespace talvorin {
namespace {

using testing::FixturesDir;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

CliResult RunTalvorin(std::vector<std::string> args) {
  args.insert(args.begin(), "talvorin");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

TEST(CliText, PrintsTextExactly) {
  TALVORIN_REQUIRE_FIXTURES();
  const auto r = RunTalvorin({"text", FixturesDir() + "/decks/b03-paragraphs-softbreaks.pptx"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "First paragraph\rSecond paragraph line A\vline B after soft break\vline C after "
            "soft break\rThird paragraph with  two spaces and a trailing space \rFourth "
            "paragraph ");
  EXPECT_EQ(r.err, "");
}

TEST(CliText, BadFileGivesErrorAndStatusOneButOthersStillPrint) {
  TALVORIN_REQUIRE_FIXTURES();
  const std::string missing = FixturesDir() + "/decks/no-such-deck.pptx";
  const auto r = RunTalvorin({"text", missing, FixturesDir() + "/decks/b01-two-textboxes.pptx",
                      FixturesDir() + "/malformed/text-renamed.pptx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Hello World ");
  EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("text-renamed.pptx"), std::string::npos) << r.err;
}

TEST(CliText, SeveralFilesAreSeparatedByALineFeed) {
  TALVORIN_REQUIRE_FIXTURES();
  const std::string deck = FixturesDir() + "/decks/b01-two-textboxes.pptx";
  EXPECT_EQ(RunTalvorin({"text", deck, deck}).out, "Hello World \nHello World ");
}

TEST(CliUsage, StatusCodes) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 2}, {{"text"}, 2}, {{"bogus"}, 2}, {{"--help"}, 0}, {{"--version"}, 0},
  };
  for (const auto& [args, status] : cases) {
    const auto r = RunTalvorin(args);
    EXPECT_EQ(r.status, status) << (args.empty() ? "(none)" : args[0]);
    if (status == 2) {
      EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    }
  }
  EXPECT_NE(RunTalvorin({"--version"}).out.find("talvorin "), std::string::npos);
}

TEST(CliBinary, SamplesBesideTheProgramAreReadable) {
  // The build places Samples beside the executable; each has text.
  const std::string bin = testing::TalvorinBinary();
  const std::string samples = bin.substr(0, bin.rfind('/')) + "/Samples";
  const std::string cmd = "'" + bin + "' text '" + samples + "/Welcome to Talvorin.pptx'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out.rfind("Welcome to Talvorin Talvorin turns your presentations", 0), 0u) << out;
}

}  // namespace
}  // namespace talvorin

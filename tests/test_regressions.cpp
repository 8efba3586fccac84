// Inputs under tests/regressions that once made the presentation reader
// crash, hang or use unbounded memory: each must give its text or a clear
// error, both from memory (as the fuzzer reads) and from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>

#include "reader/presentation_reader.h"
#include "support/test_paths.h"
#include "util/error.h"
#include "util/text_codec.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = fs::path(__FILE__).parent_path() / "regressions";

struct RegressionCase {
  const char* file;
  const char* error;         // part of the error message; nullptr when text is expected
  std::size_t text_size = 0;  // the length of the text, when text is expected
  const char* text_start = "";
};

const RegressionCase kCases[] = {
    {"many-attributes-on-shape-tree.pptx", nullptr, 900'003, "Hi "},
    {"many-namespace-declarations.pptx", nullptr, 900'003, "Hi "},
    // A slide the list names again is read (and spoken) once.
    {"slide-listed-many-times.pptx", nullptr, 3, "Hi "},
    {"slide-list-of-many-ids-for-one-slide.pptx", nullptr, 3, "Hi "},
    {"too-many-elements.pptx", "slide 1 (ppt/slides/slide1.xml): too much XML markup"},
};

void PrintTo(const RegressionCase& c, std::ostream* os) { *os << c.file; }

class Regression : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(Regression, GivesItsTextOrError) {
  const RegressionCase& c = GetParam();
  const std::string path = (kRegressions / c.file).string();
  const std::string bytes = testing::ReadFile(path);
  ASSERT_FALSE(bytes.empty()) << path;
  const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size());
  enum class From { kMemory, kFile, kFileStreamed };
  for (const From from : {From::kMemory, From::kFile, From::kFileStreamed}) {
    SCOPED_TRACE(from == From::kMemory ? "from memory"
                 : from == From::kFile ? "from the file"
                                       : "streamed from the file");
    try {
      std::string text;
      if (from == From::kMemory) {
        text = ReadPresentationBytes(data, path, false);
      } else if (from == From::kFile) {
        text = ReadPresentationText(path);
      } else {
        StreamPresentationText(path, [&text](std::string_view piece) { text += piece; });
      }
      ASSERT_EQ(c.error, nullptr) << "no error; " << text.size() << " bytes of text";
      EXPECT_EQ(text.size(), c.text_size);
      EXPECT_TRUE(text.starts_with(c.text_start)) << text.substr(0, 40);
      EXPECT_TRUE(IsValidUtf8(text));
    } catch (const Error& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find("Cannot read '" + path + "': "), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reader, Regression, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.file;
  std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
  return n;
});

// A file dropped into the folder without a row would never be read.
TEST(Regressions, TableCoversEveryFile) {
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(kRegressions)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".md")) continue;
    ++files;
    EXPECT_TRUE(std::any_of(std::begin(kCases), std::end(kCases),
                            [&](const RegressionCase& c) { return name == c.file; }))
        << name << " has no row in the table";
  }
  EXPECT_EQ(files, std::size(kCases));
}

}  // namespace
}  // namespace talvorin

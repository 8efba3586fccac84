// Fills the conversion cache of a test run (TALVORIN_OFFICE_CACHE) with the
// legacy presentations given as arguments, all converted with one start of
// LibreOffice. What fails here is converted again by the test that reads it.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "reader/office_convert.h"
#include "reader/presentation_reader.h"
#include "support/test_paths.h"

int main(int argc, char** argv) {
  talvorin::testing::KeepConversionsFromEnvironment();
  if (!talvorin::KeptConversions()) {
    std::fprintf(stderr, "fill_office_cache: TALVORIN_OFFICE_CACHE names no usable folder\n");
    return 2;
  }
  const std::vector<std::string> paths(argv + 1, argv + argc);
  talvorin::RunContext context;
  std::size_t next = 0;
  talvorin::LegacyConversions office(context, {}, [&] {
    return std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(next), paths.end());
  });
  for (; next < paths.size(); ++next) {
    try {
      talvorin::ReadPresentationText(paths[next], &office);
    } catch (const std::exception&) {
    }
  }
  return 0;
}

#include "support/make_pptx.h"

#include <fstream>
#include <stdexcept>

#include "pipeline/presentation_package.h"

namespace talvorin::testing {

void WriteTextPresentation(const std::string& path, const std::vector<std::string>& boxes) {
  const std::string bytes = BuildPresentationPackage(TextSlideMarkup(boxes));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace talvorin::testing

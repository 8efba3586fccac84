#include "core/work_text.h"

namespace talvorin {

std::string ChunkNumberText(int chunk) {
  const long long magnitude = chunk < 0 ? -static_cast<long long>(chunk) : chunk;
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return chunk < 0 ? "-" + digits : digits;
}

}  // namespace talvorin

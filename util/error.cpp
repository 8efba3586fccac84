#include "util/error.h"

#include <cstring>

namespace talvorin {

std::string DescribeFailure(std::string_view action, std::string_view path,
                            std::string_view reason) {
  std::string out(action);
  out += " '";
  out += path;
  out += "': ";
  out += reason;
  return out;
}

void ThrowSystemError(std::string_view action, std::string_view path, int errnum) {
  throw Error(DescribeFailure(action, path, std::strerror(errnum)));
}

}  // namespace talvorin

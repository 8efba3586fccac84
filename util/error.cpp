/*
 * Builds the core's failure message as "<action> '<path>': <reason>" and keeps the action, path
 * and system error code beside it. ThrowSystemError turns an errno value into a generic-category
 * error_code, and that code's message becomes the reason.
 */
#include "util/error.h"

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

Error::Error(std::string_view action, std::string_view path, std::string_view reason)
    : std::runtime_error(DescribeFailure(action, path, reason)), action_(action), path_(path) {}

// The reason text comes from code.message(), so the errno 2 on a typical system reads "No such
// file or directory".
Error::Error(std::string_view action, std::string_view path, std::error_code code)
    : std::runtime_error(DescribeFailure(action, path, code.message())),
      action_(action),
      path_(path),
      code_(code) {}

void ThrowSystemError(std::string_view action, std::string_view path, int errnum) {
  throw Error(action, path, std::error_code(errnum, std::generic_category()));
}

}  // namespace talvorin

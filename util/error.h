// Error type used across the core: the message names the action, the file
// and the system's reason, e.g. "Cannot open '/a/b.pptx': No such file or directory".
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace talvorin {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Builds "<action> '<path>': <reason>".
std::string DescribeFailure(std::string_view action, std::string_view path,
                            std::string_view reason);

// Throws Error("<action> '<path>': <strerror(errnum)>").
[[noreturn]] void ThrowSystemError(std::string_view action, std::string_view path,
                                   int errnum);

}  // namespace talvorin

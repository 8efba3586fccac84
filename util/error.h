// Error type used across the core: the message names the action, the file
// and the system's reason, e.g. "Cannot open '/a/b.pptx': No such file or
// directory". The parts are kept too, for whoever reports the failure in a
// form of its own (a machine-readable report, an exit status).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace talvorin {

class Error : public std::runtime_error {
 public:
  // A failure described by its whole message alone.
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  // "<action> '<path>': <reason>", where the reason is no system error.
  Error(std::string_view action, std::string_view path, std::string_view reason);
  // "<action> '<path>': <code's message>".
  Error(std::string_view action, std::string_view path, std::error_code code);

  // Empty when the error was described by its message alone.
  const std::string& action() const { return action_; }
  const std::string& path() const { return path_; }
  // The system's error; empty when the reason is no system error.
  std::error_code code() const { return code_; }

 private:
  std::string action_;
  std::string path_;
  std::error_code code_;
};

// Builds "<action> '<path>': <reason>".
std::string DescribeFailure(std::string_view action, std::string_view path,
                            std::string_view reason);

// Throws Error(action, path, the system error `errnum`).
[[noreturn]] void ThrowSystemError(std::string_view action, std::string_view path,
                                   int errnum);

}  // namespace talvorin

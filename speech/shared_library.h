// A shared library opened at run time (dlopen), for the optional speech
// engines: the program builds and runs without them, and uses them where
// they are installed.
#pragma once

#include <string>

namespace talvorin {

class SharedLibrary {
 public:
  // Opens `name` (as dlopen looks it up); loaded() tells whether it worked.
  explicit SharedLibrary(const std::string& name);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Why the library or the last symbol asked for could not be found.
  const std::string& failure() const { return failure_; }

  // Sets `function` to the library's symbol `symbol`; false (and `function`
  // null) when the library is not loaded or has no such symbol.
  template <typename Function>
  bool Resolve(const char* symbol, Function*& function) {
    function = reinterpret_cast<Function*>(Find(symbol));
    return function != nullptr;
  }

 private:
  void* Find(const char* symbol);

  void* handle_ = nullptr;
  std::string name_;
  std::string failure_;
};

}  // namespace talvorin

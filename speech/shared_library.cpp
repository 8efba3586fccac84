/*
 * Owns one dlopen handle: the constructor opens the library and records why it failed, Find looks
 * up symbols for Resolve, and the destructor closes the handle.
 */
#include "speech/shared_library.h"

#include <dlfcn.h>

namespace talvorin {

SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    failure_ = why != nullptr ? why : "cannot open " + name;
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::Find(const char* symbol) {
  if (handle_ == nullptr) return nullptr;
  // Clears any pending dlerror message before the lookup.
  dlerror();
  void* found = dlsym(handle_, symbol);
  if (found == nullptr) failure_ = name_ + " has no function " + symbol;
  return found;
}

}  // namespace talvorin

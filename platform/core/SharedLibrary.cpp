#include "platform/core/SharedLibrary.h"

#include <dlfcn.h>

#include "platform/core/Exceptions.h"

namespace quorbel {
namespace {

std::string loaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

SharedLibrary::SharedLibrary(std::string name, std::string what) : name_(std::move(name)), what_(std::move(what)) {
  dlerror();
  // Once loaded, a client library stays for the life of the process: its one-time setup (run on
  // the first session) cannot be undone before unloading, and the same file is loaded again by
  // the next connect anyway.
  handle_ = dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) throw Error(what_ + " " + name_ + " could not be loaded: " + loaderError());
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::address(const char* symbol) const {
  dlerror();
  void* found = dlsym(handle_, symbol);
  if (found == nullptr)
    throw Error(what_ + " " + name_ + " lacks the entry point " + symbol + ": " + loaderError());
  return found;
}

void* SharedLibrary::addressIfPresent(const char* symbol) const { return dlsym(handle_, symbol); }

}  // namespace quorbel

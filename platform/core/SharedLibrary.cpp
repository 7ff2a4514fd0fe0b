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
  handle_ = dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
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

}  // namespace quorbel

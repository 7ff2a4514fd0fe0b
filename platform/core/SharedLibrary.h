#pragma once
#include <string>

namespace quorbel {

// A C library loaded at run time with dlopen. `what` names it in messages, e.g. "Firebird
// client library". Loading or resolving that fails raises Error naming the library.
class SharedLibrary {
 public:
  SharedLibrary(std::string name, std::string what);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The entry point `symbol`, typed as the header declares it.
  template <typename Function>
  void resolve(const char* symbol, Function& target) const {
    // POSIX guarantees that a function's address survives the trip through void*.
    target = reinterpret_cast<Function>(address(symbol));
  }
  // The same for an entry point that only some builds of the library have: null when missing.
  template <typename Function>
  void resolveIfPresent(const char* symbol, Function& target) const {
    target = reinterpret_cast<Function>(addressIfPresent(symbol));
  }

 private:
  void* address(const char* symbol) const;
  void* addressIfPresent(const char* symbol) const;
  std::string name_;
  std::string what_;
  void* handle_ = nullptr;
};

}  // namespace quorbel

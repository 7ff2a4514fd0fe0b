#pragma once
#include <stdexcept>
#include <string>

namespace quorbel {

// Ends the handler under way without any message (the silent abort).
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// An error that the platform layer detects itself, with a message for the user (UTF-8).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorbel

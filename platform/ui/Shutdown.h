#pragma once
#include <functional>

namespace quorbel::ui {

// Ends the process at once, from whatever depth of nested handlers, with exit code 0: first
// `release` frees the program's windows and connections in order, then the process exits
// without unwinding the handlers still on the stack.
[[noreturn]] void endProcessNow(const std::function<void()>& release);

}  // namespace quorbel::ui

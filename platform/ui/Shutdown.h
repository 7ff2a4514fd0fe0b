#pragma once

namespace quorbel::ui {

// Ends the process at once with exit code 0, from any thread, without unwinding the handlers on the
// program's stack. The Firebird client, when it is loaded, is shut down first, as its own exit
// handler would on a normal exit: the embedded engine's threads work on lock files that every local
// Firebird user of the machine shares, and must stop in order. That shutdown is waited for while
// the embedded engine is loaded; otherwise the client holds only network links, and a server that
// has stopped answering keeps it only briefly.
[[noreturn]] void exitProcessNow();

}  // namespace quorbel::ui

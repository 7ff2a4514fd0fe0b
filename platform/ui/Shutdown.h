#pragma once

namespace quorbel::ui {

// Ends the process at once with exit code 0, from any thread, without unwinding the handlers on the
// program's stack. Where the program has worked on a local database, the Firebird client is shut
// down first and waited for, as its own exit handler would on a normal exit: the embedded engine's
// threads work on lock files that every local Firebird user of the machine shares, and must stop in
// order. Otherwise the client holds only network links, which the server drops when the process's
// sockets close; it is not shut down then: its shutdown can hang on a server that has stopped
// answering, and it crashes on an attachment whose cursor is still open.
[[noreturn]] void exitProcessNow(bool workedInEngine);

}  // namespace quorbel::ui

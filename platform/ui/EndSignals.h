#pragma once
#include <functional>
#include <thread>

namespace quorbel::ui {

// The signals that ask the program to end: SIGTERM (kill, a service manager), SIGINT (Ctrl+C in
// a terminal) and SIGHUP (the end of the terminal or of the desktop session).
//
// Blocks them in the calling thread. Called first thing in the process, before any thread
// exists, so that every thread inherits the block: then no handler that a library installs (the
// Firebird client installs its own for SIGINT and SIGTERM) ever receives them, and they wait,
// pending, until EndSignals reads them.
void blockEndSignals();

// Reads the blocked end signals on a thread of its own, so that they are seen also while the
// program's thread waits inside a database client, and calls onSignal there for the first one.
class EndSignals final {
 public:
  explicit EndSignals(std::function<void()> onSignal);
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  void watch();
  int signals_ = -1;
  int stop_ = -1;
  std::function<void()> onSignal_;
  std::thread thread_;
};

}  // namespace quorbel::ui

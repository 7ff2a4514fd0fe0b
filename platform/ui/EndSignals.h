#pragma once
#include <signal.h>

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
//
// Returns those of them that the program heeds: the ones not ignored when the process started. A
// signal ignored then (SIGHUP under nohup, SIGINT for a background job of a non-interactive
// shell) stays ignored, as the convention of Unix programs has it, also once a library has
// installed a handler of its own for it.
sigset_t blockEndSignals();

// Reads the blocked end signals on a thread of its own, so that they are seen also while the
// program's thread waits inside a database client, and calls onSignal there for the first one
// of `heeded`. The others are read too, and dropped.
class EndSignals final {
 public:
  EndSignals(const sigset_t& heeded, std::function<void()> onSignal);
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  void watch();
  sigset_t heeded_;
  int signals_ = -1;
  int stop_ = -1;
  std::function<void()> onSignal_;
  std::thread thread_;
};

}  // namespace quorbel::ui

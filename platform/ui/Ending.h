#pragma once
#include <functional>

#include "platform/ui/RunGate.h"

namespace quorbel::ui {

// How the program ends when it is asked to from outside its own logic: the main window closed,
// or a signal that asks a process to end. With nothing under way but the application's event
// loop, that loop returns and the caller releases the program as usual. From anywhere else (a
// pause between connection attempts, the loop of a message box, or before the event loop runs)
// the program ends at once through `endNow`, the end of the fatal conditions: the handlers under
// way would otherwise keep the process alive, for minutes when fifty pauses are nested.
class Ending {
 public:
  Ending(const RunGate& gate, std::function<void()> endNow);
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

  // Runs the application's event loop until an end is requested while nothing else is under way.
  void runEventLoop();
  void request();

 private:
  const RunGate& gate_;
  std::function<void()> endNow_;
  int loopLevel_ = 0;  // the level of the application's event loop while it runs, else 0
};

}  // namespace quorbel::ui

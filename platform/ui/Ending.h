#pragma once
#include <QObject>
#include <atomic>
#include <functional>
#include <mutex>

#include "platform/core/BlockingCalls.h"
#include "platform/ui/RunGate.h"

namespace quorbel::ui {

// How the program ends when it is asked to from outside its own logic: the main window closed, or
// a signal that asks a process to end. The request is final: from then on no run, connection
// attempt or statement starts.
//
// On the program's own thread: with nothing under way but the application's event loop, that
// loop returns and the caller releases the program as usual. From anywhere else (a pause between
// connection attempts, the loop of a message box, a run, or before the event loop runs) the program
// ends at once through `endNow`, the end of the fatal conditions: the handlers under way would
// otherwise keep the process alive, for minutes when fifty pauses are nested.
//
// From another thread (the one that reads the signals) while the program's thread waits inside a
// database client: the call is interrupted with the client's own means, and the program's thread
// ends through `endNow` as soon as it has returned; a call that nothing can interrupt safely is not
// waited for: the process ends through `exitNow`, with exit code 0. Nothing of the program's own is
// lost that way: every post is a statement of its own on the indicator server, and the operator
// database is only read.
class Ending final : public BlockingCalls {
 public:
  Ending(RunGate& gate, std::function<void()> endNow, std::function<void()> exitNow);
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

  // Runs the application's event loop until an end is requested while nothing else is under way.
  void runEventLoop();
  // On the program's thread.
  void request();
  // On any other thread: records the request, interrupts the client call under way (or ends the
  // process when it cannot be interrupted), and has the program's thread end as above.
  void requestFromAnotherThread();
  bool requested() const { return requested_; }

  // Before an operation on a database client: handles the pending events (a window closed while a
  // call blocked the thread is seen here), holding the gate so that no run starts from there, then
  // ends the program when its end has been requested.
  void starting() override;
  void enter(std::function<void()> interrupt) override;
  void leave() noexcept override;
  void returned() override;

 private:
  // Ends the program from the program's thread; where endNow returns (tests), the operation under
  // way is abandoned silently.
  [[noreturn]] void endHere();

  RunGate& gate_;
  std::function<void()> endNow_;
  std::function<void()> exitNow_;
  int loopLevel_ = 0;  // the level of the application's event loop while it runs, else 0
  std::atomic<bool> requested_{false};
  // The client call under way on the program's thread, and how to interrupt it.
  std::mutex mutex_;
  bool inCall_ = false;
  std::function<void()> interrupt_;
  QObject context_;  // lives on the program's thread: requests from other threads are delivered there
};

}  // namespace quorbel::ui

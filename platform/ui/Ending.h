#pragma once
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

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
// ends through `endNow` as soon as it has returned. A call that nothing can interrupt is not
// waited for where it waits on the network (a connect): the process ends through exitProcess().
// Where it works inside the embedded engine (an attach), it is waited for: the engine works on lock
// files that every local Firebird user of the machine shares, and ending the process under it can
// leave them locked for good.
//
// Every end is bounded by the grace: should the process still run that long after the first
// request (a server that stops answering while the program detaches, a client that does not return
// from its cancel), it ends through exitProcess(), also after the return from main. Either way the
// process never ends while the program's thread works inside the engine; the standard error says
// when the grace has come and what the process does then.
class Ending final : public BlockingCalls {
 public:
  static constexpr std::chrono::milliseconds kNoGrace = std::chrono::milliseconds::max();

  // `endNow` ends the program in its orderly way on the program's thread (release, then
  // exitProcess()). `exitNow` ends the process at once with exit code 0, told whether the program
  // has worked inside the embedded engine; only exitProcess() calls it.
  Ending(RunGate& gate, std::function<void()> endNow, std::function<void(bool workedInEngine)> exitNow,
         std::chrono::milliseconds grace);
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;

  // Runs the application's event loop until an end is requested while nothing else is under way.
  void runEventLoop();
  // On the program's thread.
  void request();
  // On any other thread: records the request, interrupts the client call under way (or ends the
  // process when the call waits on the network and cannot be interrupted), and has the program's
  // thread end as above.
  void requestFromAnotherThread();
  bool requested() const;
  // Starts the grace, once; every end request does.
  void startGrace();
  // From any thread: ends the process through exitNow as soon as the program's thread is out of
  // the embedded engine. From then on the program's thread waits wherever it would enter the engine
  // or a client call. A caller that finds the end under way waits for it.
  void exitProcess();
  // Whether exitProcess() is under way (waiting, it may be, for the program's thread to leave the
  // embedded engine).
  bool exitUnderWay() const;
  // Whether the program has worked inside the embedded engine: its operator database is a local
  // file, and the engine's threads hold the machine's shared lock files until the client is shut
  // down. Where it is on a server, the program's calls all waited on the network, whichever
  // libraries the client has loaded meanwhile.
  bool workedInEngine() const;

  // Before an operation on a database client: handles the pending events (a window closed while a
  // call blocked the thread is seen here), holding the gate so that no run starts from there, then
  // ends the program when its end has been requested.
  void starting() override;
  void enter(std::function<void()> interrupt, CallSite site) override;
  void leave() noexcept override;
  void returned() override;
  void enterEngine() noexcept override;
  void leaveEngine() noexcept override;

 private:
  // Shared with the grace's thread, which may outlive this object.
  struct State;

  // Ends the program from the program's thread; where endNow returns (tests), the operation under
  // way is abandoned silently.
  [[noreturn]] void endHere();

  RunGate& gate_;
  std::function<void()> endNow_;
  int loopLevel_ = 0;  // the level of the application's event loop while it runs, else 0
  std::shared_ptr<State> state_;
  QObject context_;  // lives on the program's thread: requests from other threads are delivered there
};

}  // namespace quorbel::ui

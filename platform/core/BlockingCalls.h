#pragma once
#include <functional>
#include <utility>

namespace quorbel {

// Where a client call does its work while the program's thread waits in it.
enum class CallSite {
  // Over the network, on a server in another process (the indicator server, a Firebird server):
  // the process may end under the call without harm to anything of the machine.
  Network,
  // Inside the embedded Firebird engine, in this process, on lock files that every local Firebird
  // user of the machine shares: the process must never end under the call.
  Engine,
};

// The program's thread waits inside the database clients: on a connect, a statement that waits for
// a lock, a long count. An end of the program asked for meanwhile (a signal, the window closed)
// must not wait behind such a call, nor let the program start another one; and it must never end
// the process while the thread works inside the embedded engine.
class BlockingCalls {
 public:
  virtual ~BlockingCalls() = default;

  // Before an operation that asks a client for something, at a point where the caller's state
  // allows other handlers to run: takes note of what happened while the thread was blocked (a
  // window closed), and ends the program instead when its end has been asked for.
  virtual void starting() = 0;
  // A client call that may block is under way until leave(). `interrupt`, run on another thread
  // while the call is under way, makes it return early; without one it cannot be interrupted
  // safely. Ends the program instead when its end has been asked for.
  virtual void enter(std::function<void()> interrupt, CallSite site) = 0;
  virtual void leave() noexcept = 0;
  // After the call has returned: ends the program when its end was asked for meanwhile.
  virtual void returned() = 0;
  // Work inside the embedded engine that is no step of the program's own (freeing a statement,
  // the commit and detach of the end): it goes on whatever was asked meanwhile, and the process
  // does not end until it is over. Once the process is ending, entering waits for that end.
  virtual void enterEngine() noexcept = 0;
  virtual void leaveEngine() noexcept = 0;
};

// One blocking client call, registered with `calls` (when there are any) while it runs.
class BlockingCall {
 public:
  BlockingCall(BlockingCalls* calls, std::function<void()> interrupt, CallSite site) : calls_(calls) {
    if (calls_ != nullptr) calls_->enter(std::move(interrupt), site);
  }
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;
  ~BlockingCall() {
    if (calls_ != nullptr) calls_->leave();
  }

  // The client has returned: ends the program when its end was asked for during the call, before
  // the caller looks at what the call gave (an interrupted call fails, and that failure is no
  // error to show).
  void returned() {
    if (BlockingCalls* calls = std::exchange(calls_, nullptr)) {
      calls->leave();
      calls->returned();
    }
  }

 private:
  BlockingCalls* calls_;
};

// Runs `call` (a client function, or a few of them) as one blocking call and returns its result.
template <typename Call>
auto blockingCall(BlockingCalls* calls, std::function<void()> interrupt, CallSite site, Call&& call) {
  BlockingCall guard(calls, std::move(interrupt), site);
  auto result = call();
  guard.returned();
  return result;
}

// Engine work (see BlockingCalls::enterEngine) for as long as the guard lives; nothing when the
// work is not done by the embedded engine or nothing watches it.
class EngineWork {
 public:
  EngineWork(BlockingCalls* calls, bool inEngine) : calls_(inEngine ? calls : nullptr) {
    if (calls_ != nullptr) calls_->enterEngine();
  }
  EngineWork(const EngineWork&) = delete;
  EngineWork& operator=(const EngineWork&) = delete;
  ~EngineWork() {
    if (calls_ != nullptr) calls_->leaveEngine();
  }

 private:
  BlockingCalls* calls_;
};

}  // namespace quorbel

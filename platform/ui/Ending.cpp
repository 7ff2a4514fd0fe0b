#include "platform/ui/Ending.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Exceptions.h"

namespace quorbel::ui {
namespace {

// To standard error without the stdio locks, which a thread the process ends under may hold.
void note(const std::string& text) {
  const std::string line = "quorbel: " + text + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // Nothing to report it to.
  }
}

}  // namespace

struct Ending::State {
  State(std::function<void(bool)> exitNowFunction, std::chrono::milliseconds graceTime)
      : exitNow(std::move(exitNowFunction)), grace(graceTime) {}

  // `byTheGrace`: the grace has come, and the standard error says so.
  void exitProcess(bool byTheGrace);
  // Waits, with the lock held, for as long as the process is being ended.
  void waitWhileExiting(std::unique_lock<std::mutex>& lock) {
    changed.wait(lock, [this] { return !exiting; });
  }

  const std::function<void(bool)> exitNow;
  const std::chrono::milliseconds grace;
  std::atomic<bool> requested{false};

  std::mutex mutex;
  std::condition_variable changed;
  // The client call under way on the program's thread, where it works, and how to interrupt it.
  bool inCall = false;
  CallSite site = CallSite::Network;
  std::function<void()> interrupt;
  // Engine work under way on the program's thread, blocking calls into the engine included, and
  // whether there has been any.
  int engineWork = 0;
  bool workedInEngine = false;
  bool exiting = false;
  bool graceStarted = false;
};

void Ending::State::exitProcess(bool byTheGrace) {
  bool engine = false;
  {
    std::unique_lock lock(mutex);
    if (exiting) {
      waitWhileExiting(lock);
      return;
    }
    exiting = true;
    const std::string late =
        byTheGrace ? "the program did not end within " + std::to_string(grace.count()) + " ms of being asked to; " : "";
    if (engineWork > 0) {
      note(late + "waiting for the embedded Firebird engine to finish its call, then ending the process");
      changed.wait(lock, [this] { return engineWork == 0; });
    } else if (byTheGrace) {
      note(late + "ending the process");
    }
    engine = workedInEngine;
  }
  exitNow(engine);
  // Only where exitNow returns (tests): the program's thread goes on.
  {
    const std::lock_guard lock(mutex);
    exiting = false;
  }
  changed.notify_all();
}

Ending::Ending(RunGate& gate, std::function<void()> endNow, std::function<void(bool)> exitNow,
               std::chrono::milliseconds grace)
    : gate_(gate), endNow_(std::move(endNow)), state_(std::make_shared<State>(std::move(exitNow), grace)) {}

void Ending::runEventLoop() {
  loopLevel_ = QThread::currentThread()->loopLevel() + 1;
  QCoreApplication::exec();
  loopLevel_ = 0;
}

bool Ending::requested() const { return state_->requested; }

void Ending::request() {
  state_->requested = true;
  startGrace();
  // A modal loop runs one level deeper; the pause serves events from inside a handler and holds
  // the gate while it does, as a run does.
  const bool onlyTheEventLoop =
      loopLevel_ != 0 && QThread::currentThread()->loopLevel() == loopLevel_ && !gate_.busy();
  if (onlyTheEventLoop)
    QCoreApplication::exit(0);
  else
    endNow_();
}

void Ending::requestFromAnotherThread() {
  State& s = *state_;
  bool exitAtOnce = false;
  {
    const std::lock_guard lock(s.mutex);
    if (s.requested.exchange(true)) return;
    // Under the lock the call cannot return and release what `interrupt` refers to.
    if (s.inCall) {
      if (s.interrupt)
        s.interrupt();
      else
        exitAtOnce = s.site == CallSite::Network;
    }
  }
  startGrace();
  if (exitAtOnce) s.exitProcess(false);
  // The event loop, a pause or a message box: the program's thread ends from there. Should it be
  // busy between two client calls, it ends at the next one instead.
  QMetaObject::invokeMethod(&context_, [this] { request(); }, Qt::QueuedConnection);
}

void Ending::startGrace() {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->graceStarted || state_->grace == kNoGrace) return;
    state_->graceStarted = true;
  }
  // Detached: it keeps the state alive and runs on after the return from main, through the exit
  // handlers of the libraries, until the process ends.
  std::thread([state = state_] {
    std::this_thread::sleep_for(state->grace);
    state->exitProcess(true);
  }).detach();
}

void Ending::exitProcess() { state_->exitProcess(false); }

bool Ending::exitUnderWay() const {
  const std::lock_guard lock(state_->mutex);
  return state_->exiting;
}

bool Ending::workedInEngine() const {
  const std::lock_guard lock(state_->mutex);
  return state_->workedInEngine;
}

void Ending::starting() {
  {
    // The toolkit counts a window's close as input, so input is handled too; a click or a tick
    // among it is held back as one that comes during a pause is.
    const RunGate::Busy hold(gate_);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  if (requested()) endHere();
}

void Ending::enter(std::function<void()> interrupt, CallSite site) {
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    s.waitWhileExiting(lock);
    if (!s.requested) {
      s.inCall = true;
      s.site = site;
      s.interrupt = std::move(interrupt);
      if (site == CallSite::Engine) {
        ++s.engineWork;
        s.workedInEngine = true;
      }
      return;
    }
  }
  endHere();
}

void Ending::leave() noexcept {
  State& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    if (!s.inCall) return;
    if (s.site == CallSite::Engine) --s.engineWork;
    s.inCall = false;
    s.interrupt = nullptr;
  }
  s.changed.notify_all();
}

void Ending::returned() {
  if (requested()) endHere();
}

void Ending::enterEngine() noexcept {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.waitWhileExiting(lock);
  ++s.engineWork;
  s.workedInEngine = true;
}

void Ending::leaveEngine() noexcept {
  State& s = *state_;
  {
    const std::lock_guard lock(s.mutex);
    --s.engineWork;
  }
  s.changed.notify_all();
}

void Ending::endHere() {
  endNow_();
  throw EAbort();
}

}  // namespace quorbel::ui

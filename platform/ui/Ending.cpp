#include "platform/ui/Ending.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/core/Exceptions.h"

namespace quorbel::ui {

Ending::Ending(RunGate& gate, std::function<void()> endNow, std::function<void()> exitNow)
    : gate_(gate), endNow_(std::move(endNow)), exitNow_(std::move(exitNow)) {}

void Ending::runEventLoop() {
  loopLevel_ = QThread::currentThread()->loopLevel() + 1;
  QCoreApplication::exec();
  loopLevel_ = 0;
}

void Ending::request() {
  requested_ = true;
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
  {
    const std::lock_guard lock(mutex_);
    if (requested_.exchange(true)) return;
    // Under the lock the call cannot return and release what `interrupt_` refers to.
    if (inCall_) {
      if (interrupt_)
        interrupt_();
      else
        exitNow_();
    }
  }
  // The event loop, a pause or a message box: the program's thread ends from there. Should it be
  // busy between two client calls, it ends at the next one instead.
  QMetaObject::invokeMethod(&context_, [this] { request(); }, Qt::QueuedConnection);
}

void Ending::starting() {
  {
    // The toolkit counts a window's close as input, so input is handled too; a click or a tick
    // among it is held back as one that comes during a pause is.
    const RunGate::Busy hold(gate_);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  if (requested_) endHere();
}

void Ending::enter(std::function<void()> interrupt) {
  {
    const std::lock_guard lock(mutex_);
    if (!requested_) {
      inCall_ = true;
      interrupt_ = std::move(interrupt);
      return;
    }
  }
  endHere();
}

void Ending::leave() noexcept {
  const std::lock_guard lock(mutex_);
  inCall_ = false;
  interrupt_ = nullptr;
}

void Ending::returned() {
  if (requested_) endHere();
}

void Ending::endHere() {
  endNow_();
  throw EAbort();
}

}  // namespace quorbel::ui

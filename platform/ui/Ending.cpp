#include "platform/ui/Ending.h"

#include <QCoreApplication>
#include <QThread>

namespace quorbel::ui {

Ending::Ending(const RunGate& gate, std::function<void()> endNow) : gate_(gate), endNow_(std::move(endNow)) {}

void Ending::runEventLoop() {
  loopLevel_ = QThread::currentThread()->loopLevel() + 1;
  QCoreApplication::exec();
  loopLevel_ = 0;
}

void Ending::request() {
  // A modal loop runs one level deeper; the pause serves events from inside a handler and holds
  // the gate while it does.
  const bool onlyTheEventLoop =
      loopLevel_ != 0 && QThread::currentThread()->loopLevel() == loopLevel_ && !gate_.busy();
  if (onlyTheEventLoop)
    QCoreApplication::exit(0);
  else
    endNow_();
}

}  // namespace quorbel::ui

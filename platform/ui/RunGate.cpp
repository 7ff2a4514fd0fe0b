#include "platform/ui/RunGate.h"

#include <QTimer>

namespace quorbel::ui {

RunGate::Busy::Busy(RunGate& gate) : gate_(gate) { ++gate_.depth_; }

RunGate::Busy::~Busy() { gate_.release(); }

void RunGate::request(std::function<void()> run) {
  if (closed_) return;
  if (busy()) {
    if (!pending_) pending_ = std::move(run);
    return;
  }
  Busy hold(*this);
  run();
}

void RunGate::close() {
  closed_ = true;
  pending_ = nullptr;
}

void RunGate::release() {
  if (--depth_ > 0 || !pending_ || scheduled_) return;
  // Start the held-back request from the event loop, not from inside the code that is returning.
  scheduled_ = true;
  QTimer::singleShot(0, &context_, [this] {
    scheduled_ = false;
    if (busy()) return;  // someone took the gate first; the request stays pending
    auto run = std::move(pending_);
    pending_ = nullptr;
    if (run) request(std::move(run));
  });
}

}  // namespace quorbel::ui

#pragma once
#include <functional>
#include <mutex>

#include "platform/core/BlockingCalls.h"

// Watches a database layer's blocking calls as the end of the program does, so that a test can
// interrupt the call under way from another thread the way the end of the program would.
class WatchedCalls final : public quorbel::BlockingCalls {
 public:
  void starting() override {}
  void enter(std::function<void()> interrupt) override {
    const std::lock_guard lock(mutex_);
    interrupt_ = std::move(interrupt);
    underWay_ = true;
  }
  void leave() noexcept override {
    const std::lock_guard lock(mutex_);
    interrupt_ = nullptr;
    underWay_ = false;
  }
  void returned() override {}

  // From another thread: interrupts the call under way; false when there is none, or when it
  // cannot be interrupted.
  bool interrupt() {
    const std::lock_guard lock(mutex_);
    if (!underWay_ || !interrupt_) return false;
    interrupt_();
    return true;
  }

 private:
  std::mutex mutex_;
  bool underWay_ = false;
  std::function<void()> interrupt_;
};

#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/core/BlockingCalls.h"

// How soon a call interrupted by the end of the program must return: well below the end's grace of
// 2 s, and far below the indicator server's read time-out.
constexpr std::chrono::milliseconds kInterruptedCallReturns{1000};

// Watches a database layer's blocking calls as the end of the program does, so that a test can
// interrupt the call under way from another thread the way the end of the program would.
class WatchedCalls final : public quorbel::BlockingCalls {
 public:
  void starting() override {}
  void enter(std::function<void()> interrupt, quorbel::CallSite site) override {
    const std::lock_guard lock(mutex_);
    interrupt_ = std::move(interrupt);
    underWay_ = true;
    sites_.push_back(site);
  }
  void leave() noexcept override {
    const std::lock_guard lock(mutex_);
    interrupt_ = nullptr;
    underWay_ = false;
  }
  void returned() override {}
  void enterEngine() noexcept override {
    const std::lock_guard lock(mutex_);
    ++engineWork_;
  }
  void leaveEngine() noexcept override {}

  // From another thread: interrupts the call under way; false when there is none, or when it
  // cannot be interrupted.
  bool interrupt() {
    const std::lock_guard lock(mutex_);
    if (!underWay_ || !interrupt_) return false;
    interrupt_();
    return true;
  }
  // Where each call ran, in order, and how often engine work other than calls began.
  std::vector<quorbel::CallSite> sites() {
    const std::lock_guard lock(mutex_);
    return sites_;
  }
  int engineWork() {
    const std::lock_guard lock(mutex_);
    return engineWork_;
  }

 private:
  std::mutex mutex_;
  bool underWay_ = false;
  std::function<void()> interrupt_;
  std::vector<quorbel::CallSite> sites_;
  int engineWork_ = 0;
};

#pragma once
#include <chrono>
#include <functional>
#include <thread>

// Asks `condition` every `step` until it holds or `timeout` has passed; returns whether it holds.
// Any thread may wait this way: it serves no event loop.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60),
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(step);
  }
  return true;
}

#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A server that accepts connections on a loopback address at port 3306 and never answers: the
// first of 127.0.0.3 to 127.0.0.19 that is free (none is when a server holds the port on every
// address). Connections it accepted are dropped after `giveUp`, so that a client without a
// time-out of its own cannot wait for ever.
class SilentServer {
 public:
  explicit SilentServer(std::chrono::seconds giveUp);
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer();

  bool listening() const { return listener_ >= 0; }
  const std::string& address() const { return address_; }
  // The connections made to it so far, also those not yet taken from the listen queue.
  int accepted();

 private:
  void serve();
  // Takes every connection waiting in the listen queue.
  void acceptWaiting();

  std::chrono::seconds giveUp_;
  int listener_ = -1;
  std::string address_;
  std::mutex mutex_;
  std::vector<int> peers_;
  std::chrono::steady_clock::time_point first_;
  int accepted_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

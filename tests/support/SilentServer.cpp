#include "support/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SilentServer::SilentServer(std::chrono::seconds giveUp) : giveUp_(giveUp) {
  // Each failed bind or listen closes that socket and tries the next address; listener_ stays -1
  // when all of them fail.
  for (int last = 3; last < 20 && listener_ < 0; ++last) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3306);
    address_ = "127.0.0." + std::to_string(last);
    inet_pton(AF_INET, address_.c_str(), &address.sin_addr);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(s, 8) == 0)
      listener_ = s;
    else
      close(s);
  }
  if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int peer : peers_) close(peer);
  if (listener_ >= 0) close(listener_);
}

int SilentServer::accepted() {
  acceptWaiting();
  const std::lock_guard lock(mutex_);
  return accepted_;
}

void SilentServer::acceptWaiting() {
  const std::lock_guard lock(mutex_);
  for (;;) {
    // The listener is non-blocking, so accept4 fails once the queue is empty, which ends the loop.
    const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) break;
    if (peers_.empty()) first_ = std::chrono::steady_clock::now();
    peers_.push_back(peer);
    ++accepted_;
  }
}

void SilentServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // poll waits at most 50 ms, so stop_ is seen that often and the destructor's join returns
    // soon.
    if (poll(&p, 1, 50) == 1) acceptWaiting();
    const std::lock_guard lock(mutex_);
    if (!peers_.empty() && std::chrono::steady_clock::now() - first_ > giveUp_) {
      for (int peer : peers_) close(peer);
      peers_.clear();
    }
  }
}

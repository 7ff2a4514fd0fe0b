/*
 * Blocks SIGTERM, SIGINT and SIGHUP and reads them through a signalfd on a watcher thread. That
 * thread polls the signalfd together with an eventfd, which the destructor writes to in order to
 * stop it. blockEndSignals must run first, since signals that are not blocked are delivered
 * normally instead of waiting for the signalfd.
 */
#include "platform/ui/EndSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/core/Exceptions.h"

namespace quorbel::ui {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndSignals) sigaddset(&set, signal);
  return set;
}

int checked(int fd, const char* what) {
  if (fd < 0) throw Error(std::string(what) + ": " + std::strerror(errno));
  return fd;
}

}  // namespace

sigset_t blockEndSignals() {
  const sigset_t set = endSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  sigset_t heeded;
  sigemptyset(&heeded);
  for (const int signal : kEndSignals) {
    struct sigaction action {};
    // The disposition is read after blocking; a signal left at SIG_IGN stays out of the heeded
    // set.
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) sigaddset(&heeded, signal);
  }
  return heeded;
}

EndSignals::EndSignals(const sigset_t& heeded, std::function<void()> onSignal)
    : heeded_(heeded), onSignal_(std::move(onSignal)) {
  const sigset_t set = endSignals();
  signals_ = checked(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC), "signalfd");
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) {
    ::close(signals_);
    checked(stop_, "eventfd");
  }
  thread_ = std::thread([this] { watch(); });
}

EndSignals::~EndSignals() {
  const std::uint64_t one = 1;
  if (::write(stop_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    // Cannot fail on an eventfd short of overflowing its counter; the thread would then stay.
  }
  if (thread_.joinable()) thread_.join();
  ::close(stop_);
  ::close(signals_);
}

void EndSignals::watch() {
  pollfd fds[2] = {{signals_, POLLIN, 0}, {stop_, POLLIN, 0}};
  bool signalled = false;
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // nothing to wait on any more (cannot happen with these two descriptors)
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info;
    bool received = false;
    // The descriptor is non-blocking, so this drains every queued signal and stops when none is
    // left; only a heeded one counts.
    while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      if (sigismember(&heeded_, static_cast<int>(info.ssi_signo)) == 1) received = true;
    if (received && !signalled) {
      signalled = true;
      onSignal_();
    }
  }
}

}  // namespace quorbel::ui

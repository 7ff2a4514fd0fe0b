// Preloaded into a program under test (LD_PRELOAD) to count the connections that it tries to make to
// one TCP port, whether the peer takes them or refuses them.
//
//   QUORBEL_COUNT_CONNECTS_TO    the port
//   QUORBEL_COUNT_CONNECTS_FILE  the file that gets one line for every try
//
// It runs inside connect(), on any thread: nothing here takes a lock of its own or allocates.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

using ConnectFunction = int (*)(int, const sockaddr*, socklen_t);

int portOf(const sockaddr* address) {
  if (address == nullptr) return -1;
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return -1;
}

void countIfAsked(const sockaddr* address) {
  const char* port = std::getenv("QUORBEL_COUNT_CONNECTS_TO");
  const char* file = std::getenv("QUORBEL_COUNT_CONNECTS_FILE");
  if (port == nullptr || file == nullptr || portOf(address) != std::atoi(port)) return;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write of one line: appends from several threads do not mix.
  if (::write(fd, "connect\n", 8) < 0) {
    // The test then counts one try fewer.
  }
  ::close(fd);
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  static std::atomic<ConnectFunction> nextConnect{nullptr};
  ConnectFunction next = nextConnect.load();
  if (next == nullptr) {
    next = reinterpret_cast<ConnectFunction>(::dlsym(RTLD_NEXT, "connect"));
    nextConnect.store(next);
  }
  countIfAsked(address);
  return next(fd, address, length);
}

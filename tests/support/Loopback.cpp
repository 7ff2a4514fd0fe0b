/*
 * Asks the kernel for a loopback TCP port that is free at the moment of the call, and builds a
 * Firebird database location on it where no server listens.
 */
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed sin_port (0) lets bind choose any free port; getsockname then writes the chosen
  // port back into address.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  if (!bound) throw std::runtime_error("cannot bind a loopback port");
  return ntohs(address.sin_port);
}

std::string refusedFirebirdLocation() {
  return "127.0.0.1/" + std::to_string(freeLoopbackPort()) + ":/var/tmp/quorbel-none.fdb";
}

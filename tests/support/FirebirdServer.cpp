/*
 * Runs a per-test Firebird server through a shell script and inspects it through /proc.
 * RandomPassword swaps ISC_PASSWORD for a random value and restores the old one. FirebirdServer
 * picks a free loopback port, passes that port and its folder to the script, and finds the process
 * through the pid file the script leaves. freeze, thaw and kill depend on that pid file.
 */
#include "support/FirebirdServer.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/Loopback.h"

namespace {

// The script is found from this source file's path, three levels up: tests/support, then tests,
// then the root that holds scripts.
const std::string kScript =
    (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" / "firebird-server.sh")
        .string();

// No process, or one that only waits to be reaped.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  // The state letter follows the last ')' and a space, so a process name containing ')' cannot
  // mislead it. An unreadable file counts as gone.
  return paren == std::string::npos || text.compare(paren + 2, 1, "Z") == 0;
}

}  // namespace

RandomPassword::RandomPassword() {
  if (const char* old = std::getenv("ISC_PASSWORD")) previous_ = old;
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  // sizeof counts the terminating NUL, so indexes run from 0 to 61 over the 62 letters and digits.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string password;
  for (int i = 0; i < 24; ++i) password += kAlphabet[pick(random)];
  setenv("ISC_PASSWORD", password.c_str(), 1);
}

RandomPassword::~RandomPassword() {
  if (previous_)
    setenv("ISC_PASSWORD", previous_->c_str(), 1);
  else
    unsetenv("ISC_PASSWORD");
}

FirebirdServer::FirebirdServer() : port_(freeLoopbackPort()) {}

FirebirdServer::~FirebirdServer() {
  // A frozen server would not see the request to stop.
  try {
    // thaw() throws when there is no pid file, as before start(). The result of stop is ignored
    // here.
    thaw();
  } catch (const std::exception&) {
    // Never started.
  }
  run("stop");
}

void FirebirdServer::start() const {
  if (!run("start")) throw std::runtime_error("scripts/firebird-server.sh start failed");
}

void FirebirdServer::stop() const {
  if (!run("stop")) throw std::runtime_error("scripts/firebird-server.sh stop failed");
}

int FirebirdServer::pid() const {
  std::ifstream in(folder_.file("firebird.pid"));
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 0) throw std::runtime_error("the server has no pid file");
  return pid;
}

void FirebirdServer::freeze() const { ::kill(pid(), SIGSTOP); }

void FirebirdServer::thaw() const { ::kill(pid(), SIGCONT); }

int FirebirdServer::connectionsHeldOpen() const {
  // The kernel's table of TCP sockets: a client's end of a connection to the server (state 01),
  // whether or not the server has taken the connection yet.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char port[8];
  // /proc/net/tcp writes ports as four uppercase hex digits, so port 3050 matches as the suffix
  // :0BEA of the remote address.
  std::snprintf(port, sizeof port, ":%04X", port_);
  int connections = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    if (state == "01" && remote.size() >= 5 && remote.compare(remote.size() - 5, 5, port) == 0) ++connections;
  }
  return connections;
}

void FirebirdServer::kill() const {
  const pid_t pid = this->pid();
  ::kill(pid, SIGKILL);
  // Polls for up to 1000 × 10 ms, ten seconds, because SIGKILL returns before the process has
  // ended.
  for (int i = 0; i < 1000 && !gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!gone(pid)) throw std::runtime_error("the killed server does not end");
}

std::string FirebirdServer::remote(const std::string& name) const {
  return "127.0.0.1/" + std::to_string(port_) + ":" + folder_.file(name);
}

bool FirebirdServer::run(const char* action) const {
  const std::string command = kScript + " " + action + " " + std::to_string(port_) + " " + folder_.path();
  return std::system(command.c_str()) == 0;
}

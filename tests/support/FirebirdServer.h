#pragma once
#include <optional>
#include <string>

#include "support/TempFolder.h"

// A SYSDBA password of its own for every test, handed to the server script and to the client
// library (and to programs the test starts) through the environment only; the previous value comes
// back afterwards.
class RandomPassword {
 public:
  RandomPassword();
  RandomPassword(const RandomPassword&) = delete;
  RandomPassword& operator=(const RandomPassword&) = delete;
  ~RandomPassword();

 private:
  std::optional<std::string> previous_;
};

// A private server from scripts/firebird-server.sh on a free loopback port. Its folder holds the
// instance (configuration, security database, locks) and the test's databases; the guard stops
// the server before the folder goes.
class FirebirdServer {
 public:
  FirebirdServer();
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;
  ~FirebirdServer();

  void start() const;
  void stop() const;
  // Ends the server process at once, as a crash would, and waits until it is gone (its sockets
  // are closed by then).
  void kill() const;
  // Stops the server process (SIGSTOP), as a frozen machine would: connections stay open and
  // nothing answers on them; and lets it go on again (SIGCONT).
  void freeze() const;
  void thaw() const;
  // Connections that clients hold open to the server; while it is frozen, each waits for it.
  int connectionsHeldOpen() const;

  // The attach string of a database file in the server's folder, through the server.
  std::string remote(const std::string& name) const;
  int port() const { return port_; }

 private:
  bool run(const char* action) const;
  int pid() const;

  TempFolder folder_;
  int port_;
};

#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "platform/mysql/Error.h"
#include "platform/mysql/Session.h"

namespace quorbel::mysql {

// A MySQL-protocol session to the indicator server: TCP always (also for "localhost"),
// port 3306 when Port is 0, session character set utf8 set right after the connect,
// auto-commit on, found-rows counting, no automatic reconnection, no compression, no TLS.
// Failures the client reports raise mysql::Error (the client's message and number); those
// the connection detects itself raise quorbel::Error.
class Connection {
 public:
  Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();  // disconnects; never throws

  std::string LibraryLocation;  // the client library's full path
  std::string HostName, Database, User, Password;
  unsigned Port = 0;

  // The client waits for ever on a server that accepts the connection and never answers; these
  // bound each wait (zero: no bound). ConnectTimeout covers the connect and the whole login;
  // ReadTimeout and WriteTimeout each answer or packet of a statement, and outlast the server's
  // own lock wait (50 s by default), so that a statement waiting for a lock ends with the
  // server's error rather than with a lost session.
  std::chrono::seconds ConnectTimeout{30};
  std::chrono::seconds ReadTimeout{120};
  std::chrono::seconds WriteTimeout{120};
  // Where the end of the program meets this connection's calls (none: nothing watches them). A
  // connect under way cannot be interrupted; a statement can, with MariaDB's client.
  BlockingCalls* Calls = nullptr;

  // When connected: nothing. Otherwise loads the library at LibraryLocation and opens a
  // session with the settings above. A failed connect leaves no session behind.
  void Connect();
  // Closes the session, and with it every query of this connection. Never throws.
  void Disconnect() noexcept;
  bool Connected() const { return session_->live(); }

  // A text as an SQL string literal for this session: converted to UTF-8 when it is not
  // valid UTF-8 already (taken as Windows-1252), escaped by the client library on the live
  // session, and enclosed in single quotes. Requires a connection.
  std::string quote(const std::string& text) const;
  // Sends a statement (converted to UTF-8 the same way) and discards any rows it returns.
  void execute(const std::string& sql);

  // The session that this connection's queries share.
  const std::shared_ptr<Session>& session() const { return session_; }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace quorbel::mysql

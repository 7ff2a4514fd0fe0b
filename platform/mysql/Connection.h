#pragma once
#include <mysql.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mysql/Client.h"

namespace quorbel::mysql {

class Query;

// A MySQL-protocol session to the indicator server: TCP always (also for "localhost"),
// port 3306 when Port is 0, session character set utf8 set right after the connect,
// auto-commit on, found-rows counting, no automatic reconnection, no compression, no TLS,
// the library's default connect time-out. Failures raise quorbel::Error with the client's
// message (and its error number kept in the text only as the client gives it).
class Connection {
 public:
  Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();  // disconnects; never throws

  std::string LibraryLocation;  // the client library's full path
  std::string HostName, Database, User, Password;
  unsigned Port = 0;

  // When connected: nothing. Otherwise loads the library at LibraryLocation and opens a
  // session with the settings above. A failed connect leaves no session behind.
  void Connect();
  // Closes the connection's queries, then the session. Never throws.
  void Disconnect() noexcept;
  bool Connected() const { return handle_ != nullptr; }

  // A text as an SQL string literal for this session: converted to UTF-8 when it is not
  // valid UTF-8 already (taken as Windows-1252), escaped by the client library on the live
  // session, and enclosed in single quotes. Requires a connection.
  std::string quote(const std::string& text) const;

  // For the queries of this connection. execute() sends a statement (converted to UTF-8 the
  // same way) and raises quorbel::Error with the client's message on failure.
  MYSQL* handle() const { return handle_; }
  const Client& client() const { return *client_; }
  void execute(const std::string& sql);
  // Raises the client's message for the last failure; a session the server has ended is
  // closed first.
  [[noreturn]] void raiseLastError();

 private:
  friend class Query;
  void attach(Query* query);
  void detach(Query* query);
  std::shared_ptr<const Client> client_;
  MYSQL* handle_ = nullptr;
  std::vector<Query*> queries_;
};

}  // namespace quorbel::mysql

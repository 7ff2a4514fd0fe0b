#pragma once
#include <mysql.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The test server; QUORBEL_TEST_MYSQL_HOST, QUORBEL_TEST_MYSQL_USER and
// QUORBEL_TEST_MYSQL_PASSWORD override the account scripts/mariadb.sh creates.
struct MariaDbSettings {
  std::string host = "127.0.0.1", user = "quorbel", password = "quorbel";
};

using MariaDbRows = std::vector<std::vector<std::optional<std::string>>>;

// A session of the system's client library to a MariaDB server over TCP, for the fixtures and for
// tests that act on the server beside the program. Failures throw MariaDbSession::Failure with the
// client's error number and text.
class MariaDbSession {
 public:
  struct Failure : std::runtime_error {
    Failure(unsigned code, const std::string& message) : std::runtime_error(message), number(code) {}
    unsigned number;
  };

  MariaDbSession(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& database = "", unsigned port = 3306);
  MariaDbSession(const MariaDbSession&) = delete;
  MariaDbSession& operator=(const MariaDbSession&) = delete;
  ~MariaDbSession();

  void execute(const std::string& sql);
  MariaDbRows select(const std::string& sql);
  // The first column of the first row ("NULL" for NULL or no row).
  std::string value(const std::string& sql);
  // The client's error for a statement that must fail; throws std::runtime_error when it succeeds.
  Failure failure(const std::string& sql);
  void use(const std::string& database);

 private:
  [[noreturn]] void raise(const std::string& sql) const;
  MYSQL* handle_ = nullptr;
};

// A fresh database with a name of its own on the test server (TCP, port 3306), dropped when the
// fixture goes away. The name tells this machine and this test program; databases that ended test
// programs of this machine left behind are dropped on the way. It talks to the server through the
// system's client library directly, so what it sees does not depend on the layer under test.
// Throws std::runtime_error when the server cannot be reached, saying how to start it.
class MariaDbFixture {
 public:
  MariaDbFixture();
  MariaDbFixture(const MariaDbFixture&) = delete;
  MariaDbFixture& operator=(const MariaDbFixture&) = delete;
  ~MariaDbFixture();

  const std::string& database() const { return database_; }
  const MariaDbSettings& settings() const { return settings_; }

  // Statements run in database(), in a session of character set utf8mb4. Both throw
  // MariaDbSession::Failure with the server's text.
  void execute(const std::string& sql);
  MariaDbRows select(const std::string& sql);
  // Another session of the test account in database(), e.g. for watching the program's session
  // from another thread.
  std::unique_ptr<MariaDbSession> openSession() const;

  // The indicator table pgmq, empty.
  void createPgmq();

  // Holds a server-wide lock until the fixture goes away, so that the tests (of any program on
  // any machine) that change the server's accounts, or depend on them, take turns.
  void lockAccounts();

 private:
  void dropDatabasesOfEndedRuns();
  MariaDbSettings settings_;
  std::string database_;
  std::unique_ptr<MariaDbSession> session_;
};

// What the system's client library makes of a TCP connect with these settings: accepted (as which
// account), or refused with the client's error number and text.
struct DirectConnect {
  bool accepted = false;
  std::string account;  // CURRENT_USER() when accepted
  unsigned number = 0;
  std::string message;
};
DirectConnect directConnect(const std::string& host, const std::string& user, const std::string& password,
                            const std::string& database, unsigned port = 3306);

// The full path of the system's MariaDB Connector/C as this test program loaded it, for the
// layer under test to load by path.
std::string systemMariaDbLibrary();

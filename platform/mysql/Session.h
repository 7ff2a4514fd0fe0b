#pragma once
#include <mysql.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/core/BlockingCalls.h"
#include "platform/mysql/Client.h"
#include "platform/mysql/Error.h"

namespace quorbel::mysql {

// A session handle is closed by the client library that opened it, which it keeps loaded.
struct HandleCloser {
  std::shared_ptr<const Client> client;
  void operator()(MYSQL* handle) const noexcept { client->close(handle); }
};
using Handle = std::unique_ptr<MYSQL, HandleCloser>;

// The client's error for a handle (its message is never empty).
Error lastError(const Client& client, MYSQL* handle);
// Interrupts, from another thread, what a connected session waits for: with MariaDB's client,
// every read and write of the session fails at once; null with a client that cannot do that.
std::function<void()> canceller(const Client& client, MYSQL* handle);

// The life of a connection's server session, shared by the connection and its queries. The
// connection opens and closes it; a query keeps it and counts as open only while the session it
// opened on is the live one. Every close starts a new generation, so a query opened before a
// close never works on a session opened after it.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // `calls` (may be null) watches the session's calls for the end of the program.
  void open(Handle handle, BlockingCalls* calls) noexcept;
  void close() noexcept;
  bool live() const noexcept { return handle_ != nullptr; }
  std::uint64_t generation() const noexcept { return generation_; }

  // These need a live session and raise quorbel::Error("Not connected") without one.
  const Client& client() const;
  MYSQL* handle() const;
  // Sends a statement's bytes as they stand and waits for the server's answer; a failure raises
  // the client's error.
  void send(const std::string& sql);
  // The rows of the statement just sent, read whole; null for a statement without rows or on a
  // failure (see the client's error).
  MYSQL_RES* storeResult();
  // Runs a call on this session as one that the end of the program interrupts (MariaDB's client
  // can; with MySQL's the call cannot be interrupted).
  template <typename Call>
  auto call(Call&& call) {
    return blockingCall(calls_, canceller(client(), handle()), CallSite::Network, std::forward<Call>(call));
  }
  // Bytes as an SQL string literal, escaped by the client for this session, in single quotes.
  std::string literal(const std::string& bytes) const;
  // Raises the client's error for the last failure; a session the server has ended is closed
  // first, since it never recovers (there is no automatic reconnection).
  [[noreturn]] void raiseLastError();

 private:
  void requireLive() const;
  Handle handle_;
  BlockingCalls* calls_ = nullptr;
  std::uint64_t generation_ = 0;
};

}  // namespace quorbel::mysql

/*
 * Wraps a connection's MySQL client handle. Each call on it first checks for a live session, runs
 * through call() so that the program's end can interrupt it, and turns the client's failures into
 * mysql::Error. When a failure shows that the server has ended the session, raiseLastError closes
 * it, and the new generation makes queries opened earlier read as closed.
 */
#include "platform/mysql/Session.h"

#include <errmsg.h>
#include <mysqld_error.h>

namespace quorbel::mysql {
namespace {

// The numbers by which the client says that the server has ended the session or stopped
// answering: a read or write time-out also ends in CR_SERVER_LOST.
bool sessionLost(unsigned int number) {
  return number == CR_SERVER_GONE_ERROR || number == CR_SERVER_LOST || number == CR_SERVER_LOST_EXTENDED ||
         number == ER_CONNECTION_KILLED || number == ER_SERVER_SHUTDOWN;
}

}  // namespace

Error lastError(const Client& client, MYSQL* handle) {
  const unsigned int number = client.error_number(handle);
  const char* text = client.error_text(handle);
  // A null or empty client message still gets a text naming the number, so the error is never
  // blank.
  if (text != nullptr && *text != '\0') return Error(number, text);
  return Error(number, "The MySQL client reported error " + std::to_string(number));
}

std::function<void()> canceller(const Client& client, MYSQL* handle) {
  if (client.cancel == nullptr) return nullptr;
  return [cancel = client.cancel, handle] { cancel(handle); };
}

void Session::open(Handle handle, BlockingCalls* calls) noexcept {
  close();
  handle_ = std::move(handle);
  calls_ = calls;
}

void Session::close() noexcept {
  if (handle_ == nullptr) return;
  handle_.reset();
  // Only closing a live handle starts a new generation, so closing twice counts once.
  ++generation_;
}

void Session::requireLive() const {
  if (handle_ == nullptr) throw quorbel::Error("Not connected");
}

const Client& Session::client() const {
  requireLive();
  return *handle_.get_deleter().client;
}

MYSQL* Session::handle() const {
  requireLive();
  return handle_.get();
}

void Session::send(const std::string& sql) {
  // starting() runs before the live check, so pending events and an end request are handled even
  // without a session.
  if (calls_ != nullptr) calls_->starting();
  const Client& c = client();
  MYSQL* h = handle();
  if (call([&] { return c.real_query(h, sql.data(), sql.size()); }) != 0) raiseLastError();
}

MYSQL_RES* Session::storeResult() {
  const Client& c = client();
  MYSQL* h = handle();
  return call([&] { return c.store_result(h); });
}



std::string Session::literal(const std::string& bytes) const {
  // The client's escaping needs up to two bytes per byte plus the terminator.
  std::string escaped(bytes.size() * 2 + 1, '\0');
  const unsigned long length = client().real_escape_string(handle(), escaped.data(), bytes.data(), bytes.size());
  if (length == static_cast<unsigned long>(-1)) throw lastError(client(), handle());
  escaped.resize(length);
  return "'" + escaped + "'";
}

void Session::raiseLastError() {
  Error error = lastError(client(), handle());
  // The error is read before the close, which drops the handle that client() and handle() need.
  if (sessionLost(error.number())) close();
  throw error;
}

}  // namespace quorbel::mysql

#include "platform/mysql/Connection.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>

#include "platform/core/Exceptions.h"
#include "platform/core/Text.h"
#include "platform/mysql/Query.h"

namespace quorbel::mysql {
namespace {

constexpr unsigned kDefaultPort = 3306;

// The message the client library holds for a handle; never empty, so an Error always says something.
std::string clientMessage(const Client& client, MYSQL* handle) {
  const char* text = client.error_text(handle);
  if (text != nullptr && *text != '\0') return text;
  return "The MySQL client reported error " + std::to_string(client.error_number(handle));
}

// A session that failed half-way must not stay behind; the message is taken before it goes.
[[noreturn]] void closeAndRaise(const Client& client, MYSQL* handle) {
  std::string message = clientMessage(client, handle);
  client.close(handle);
  throw Error(message);
}

}  // namespace

Connection::Connection() = default;

Connection::~Connection() {
  Disconnect();
  // Queries that outlive their connection must not reach back into it.
  for (Query* query : queries_) query->connection_gone_ = true;
}

void Connection::Connect() {
  if (Connected()) return;
  std::shared_ptr<const Client> client = Client::load(LibraryLocation);

  MYSQL* handle = client->init(nullptr);
  if (handle == nullptr) throw Error("The MySQL client could not allocate a session (out of memory)");

  // TCP also for "localhost", which the client would otherwise take as a local socket.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  my_bool reconnect = 0;
  if (client->options(handle, MYSQL_OPT_PROTOCOL, &protocol) != 0) closeAndRaise(*client, handle);
  if (client->options(handle, MYSQL_OPT_RECONNECT, &reconnect) != 0) closeAndRaise(*client, handle);

  // Found rows rather than changed rows, so that posting unchanged values still proves the row exists.
  if (client->real_connect(handle, HostName.c_str(), User.c_str(), Password.c_str(), Database.c_str(),
                           Port == 0 ? kDefaultPort : Port, nullptr, CLIENT_FOUND_ROWS) == nullptr)
    closeAndRaise(*client, handle);
  if (client->set_character_set(handle, "utf8") != 0) closeAndRaise(*client, handle);
  if (client->autocommit(handle, 1) != 0) closeAndRaise(*client, handle);

  client_ = std::move(client);
  handle_ = handle;
}

void Connection::Disconnect() noexcept {
  for (Query* query : queries_) query->Close();
  if (handle_ != nullptr) {
    client_->close(handle_);
    handle_ = nullptr;
  }
}

std::string Connection::quote(const std::string& text) const {
  if (!Connected()) throw Error("Not connected");
  const std::string utf8 = toUtf8(text);
  // The client's escaping needs up to two bytes per byte plus the terminator.
  std::string escaped(utf8.size() * 2 + 1, '\0');
  const unsigned long length =
      client_->real_escape_string(handle_, escaped.data(), utf8.data(), utf8.size());
  if (length == static_cast<unsigned long>(-1)) throw Error(clientMessage(*client_, handle_));
  escaped.resize(length);
  return "'" + escaped + "'";
}

void Connection::execute(const std::string& sql) {
  if (!Connected()) throw Error("Not connected");
  const std::string utf8 = toUtf8(sql);
  if (client_->real_query(handle_, utf8.data(), utf8.size()) != 0) raiseLastError();
  // A statement that returns rows must have them read, or the next one is refused as out of sync.
  if (client_->field_count(handle_) != 0) {
    MYSQL_RES* result = client_->store_result(handle_);
    if (result == nullptr) raiseLastError();
    client_->free_result(result);
  }
}

void Connection::raiseLastError() {
  if (!Connected()) throw Error("Not connected");
  const unsigned int code = client_->error_number(handle_);
  std::string message = clientMessage(*client_, handle_);
  // A session the server has ended stays dead (there is no automatic reconnection): close it,
  // so that the next connect opens a new one instead of failing on it run after run.
  if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
      code == ER_CONNECTION_KILLED || code == ER_SERVER_SHUTDOWN)
    Disconnect();
  throw Error(message);
}

void Connection::attach(Query* query) { queries_.push_back(query); }

void Connection::detach(Query* query) {
  queries_.erase(std::remove(queries_.begin(), queries_.end(), query), queries_.end());
}

}  // namespace quorbel::mysql

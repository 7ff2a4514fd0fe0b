#include "platform/mysql/Connection.h"

#include "platform/core/Exceptions.h"
#include "platform/core/Text.h"

namespace quorbel::mysql {
namespace {

constexpr unsigned kDefaultPort = 3306;

unsigned int seconds(std::chrono::seconds value) {
  return value.count() <= 0 ? 0u : static_cast<unsigned int>(value.count());
}

}  // namespace

Connection::Connection() : session_(std::make_shared<Session>()) {}

Connection::~Connection() { Disconnect(); }

void Connection::Connect() {
  if (Calls != nullptr) Calls->starting();
  if (Connected()) return;
  std::shared_ptr<const Client> client = Client::load(LibraryLocation);

  Handle handle(client->init(nullptr), HandleCloser{client});
  if (handle == nullptr) throw quorbel::Error("The MySQL client could not allocate a session (out of memory)");
  // Every failure below takes the client's error from the handle before the handle goes.
  const auto check = [&](int result) {
    if (result != 0) throw lastError(*client, handle.get());
  };

  // TCP also for "localhost", which the client would otherwise take as a local socket.
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  const my_bool reconnect = 0;
  const unsigned int connectTimeout = seconds(ConnectTimeout);
  const unsigned int readTimeout = seconds(ReadTimeout);
  const unsigned int writeTimeout = seconds(WriteTimeout);
  check(client->options(handle.get(), MYSQL_OPT_PROTOCOL, &protocol));
  check(client->options(handle.get(), MYSQL_OPT_RECONNECT, &reconnect));
  check(client->options(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout));
  check(client->options(handle.get(), MYSQL_OPT_READ_TIMEOUT, &readTimeout));
  check(client->options(handle.get(), MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout));

  // Found rows rather than changed rows, so that posting unchanged values still proves the row exists.
  // Nothing interrupts a connect safely: the client has no session to cancel until it returns.
  check(blockingCall(Calls, nullptr, CallSite::Network, [&] {
    return client->real_connect(handle.get(), HostName.c_str(), User.c_str(), Password.c_str(), Database.c_str(),
                                Port == 0 ? kDefaultPort : Port, nullptr, CLIENT_FOUND_ROWS) == nullptr;
  }));
  const std::function<void()> cancel = canceller(*client, handle.get());
  check(blockingCall(Calls, cancel, CallSite::Network,
                     [&] { return client->set_character_set(handle.get(), "utf8"); }));
  check(blockingCall(Calls, cancel, CallSite::Network, [&] { return client->autocommit(handle.get(), 1); }));

  session_->open(std::move(handle), Calls);
}

void Connection::Disconnect() noexcept { session_->close(); }

std::string Connection::quote(const std::string& text) const { return session_->literal(toUtf8(text)); }

void Connection::execute(const std::string& sql) {
  session_->send(toUtf8(sql));
  Session& session = *session_;
  // A statement that returns rows must have them read, or the next one is refused as out of sync.
  if (session.client().field_count(session.handle()) != 0) {
    MYSQL_RES* result = session.storeResult();
    if (result == nullptr) session.raiseLastError();
    session.client().free_result(result);
  }
}

}  // namespace quorbel::mysql

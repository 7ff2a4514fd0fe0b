#include "platform/firebird/Database.h"

#include <cstdlib>
#include <utility>

#include "platform/core/Exceptions.h"
#include "platform/core/Text.h"

namespace quorbel::fb {
namespace {

class ParameterBuffer {
 public:
  explicit ParameterBuffer(char version) { bytes_.push_back(version); }

  void addString(char item, const std::string& value) {
    // A clumplet's length is one byte.
    if (value.size() > 255) throw Error("Firebird connection parameter too long");
    bytes_.push_back(item);
    bytes_.push_back(static_cast<char>(value.size()));
    bytes_.append(value);
  }
  void addByte(char item, char value) {
    bytes_.push_back(item);
    bytes_.push_back(1);
    bytes_.push_back(value);
  }
  void addFlag(char item) { bytes_.push_back(item); }

  const char* data() const { return bytes_.data(); }
  short size() const { return static_cast<short>(bytes_.size()); }

 private:
  std::string bytes_;
};

// `site`: where the location says that the database is.
ParameterBuffer attachParameters(CallSite site) {
  ParameterBuffer dpb(isc_dpb_version1);
  dpb.addString(isc_dpb_user_name, "SYSDBA");
  if (const char* password = std::getenv("ISC_PASSWORD")) dpb.addString(isc_dpb_password, password);
  dpb.addString(isc_dpb_lc_ctype, "WIN1252");
  dpb.addByte(isc_dpb_sql_dialect, 1);
  dpb.addByte(isc_dpb_force_write, 1);
  dpb.addByte(isc_dpb_no_reserve, 0);
  // A database on a server is reached through the client's network provider only. Otherwise a
  // server that refuses the attach for another reason than the network (no such file, say) makes
  // the client try its next provider, the embedded engine, which it loads into this process and
  // which then works, inside a call that waits on the network, on the lock files that every local
  // Firebird user of the machine shares.
  if (site == CallSite::Network) dpb.addString(isc_dpb_config, "Providers=Remote");
  return dpb;
}

ParameterBuffer transactionParameters(const TransactionSettings& settings) {
  ParameterBuffer tpb(isc_tpb_version3);
  tpb.addFlag(settings.readOnly ? isc_tpb_read : isc_tpb_write);
  switch (settings.isolation) {
    case Isolation::Concurrency:
      tpb.addFlag(isc_tpb_concurrency);
      break;
    case Isolation::Consistency:
      tpb.addFlag(isc_tpb_consistency);
      break;
    case Isolation::ReadCommitted:
      tpb.addFlag(isc_tpb_read_committed);
      tpb.addFlag(settings.latestCommittedVersion ? isc_tpb_rec_version : isc_tpb_no_rec_version);
      break;
  }
  tpb.addFlag(settings.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
  return tpb;
}

// The status vector up to and including its terminator: a cluster is a tag and one value,
// except isc_arg_cstring, which carries a length and a pointer.
std::vector<ISC_STATUS> copyStatus(const ISC_STATUS* status) {
  std::size_t length = 0;
  while (length < ISC_STATUS_LENGTH) {
    const ISC_STATUS tag = status[length];
    if (tag == isc_arg_end) {
      ++length;
      break;
    }
    length += tag == isc_arg_cstring ? 3 : 2;
  }
  if (length > ISC_STATUS_LENGTH) length = ISC_STATUS_LENGTH;
  return {status, status + length};
}

}  // namespace

DatabaseError::DatabaseError(ErrorReport report)
    : Error(report.message.empty()
                             ? "Firebird error " + std::to_string(report.errorCode)
                             : report.message),
      report_(std::move(report)) {}

bool Database::isLostLink(std::int32_t code) {
  return code == isc_net_read_err || code == isc_net_write_err;
}

CallSite Database::siteOf(const std::string& location) {
  const std::size_t colon = location.find(':');
  const bool namesHost = colon != std::string::npos && colon != 0 && colon + 1 != location.size();
  return namesHost ? CallSite::Network : CallSite::Engine;
}

Database::Database(std::string clientLibrary) : clientLibrary_(std::move(clientLibrary)) {}

Database::~Database() { Disconnect(); }

void Database::Connect() {
  starting();
  if (Connected()) return;
  if (!client_) client_ = Client::load(clientLibrary_);

  site_ = siteOf(DatabaseName);
  const ParameterBuffer dpb = attachParameters(site_);
  ISC_STATUS_ARRAY status{};
  isc_db_handle attachment = 0;
  // Nothing can cancel an attach: there is no attachment to cancel yet.
  if (blockingCall(Calls, nullptr, site_, [&] {
        return client_->attach_database(status, 0, DatabaseName.c_str(), &attachment, dpb.size(), dpb.data());
      }) != 0) {
    reportError(status);
    return;
  }
  attachment_ = attachment;
}

std::function<void()> Database::canceller() const {
  if (!client_ || attachment_ == 0) return nullptr;
  return [client = client_, attachment = attachment_] {
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = attachment;
    client->cancel_operation(status, &handle, fb_cancel_raise);
  };
}

void Database::Disconnect() noexcept {
  if (transaction_ == 0 && attachment_ == 0) return;
  // Also once the end of the program has been asked for: the end detaches in order.
  const EngineWork work = engineWork();
  if (transaction_ != 0) {
    ISC_STATUS_ARRAY status{};
    if (client_->commit_transaction(status, &transaction_) != 0) {
      client_->rollback_transaction(status, &transaction_);
    }
    transaction_ = 0;
  }
  if (attachment_ != 0) {
    ISC_STATUS_ARRAY status{};
    client_->detach_database(status, &attachment_);
    forgetAttachment();
  }
}

void Database::dropLostAttachment() noexcept {
  if (attachment_ == 0) return;
  // Nothing is committed or rolled back over the lost link. Once it has reported the link
  // lost, the client sends nothing more on it: detaching only releases, on this side, the
  // attachment with its transaction and statements. Should the client refuse even that, the
  // handles are forgotten all the same, so that the next Connect attaches anew.
  ISC_STATUS_ARRAY status{};
  {
    const EngineWork work = engineWork();
    client_->detach_database(status, &attachment_);
  }
  forgetAttachment();
}

void Database::forgetAttachment() noexcept {
  transaction_ = 0;
  attachment_ = 0;
  ++attachmentSerial_;
}

const Client& Database::client() const {
  if (!client_) throw Error("Firebird client library " + clientLibrary_ + " is not loaded");
  return *client_;
}

isc_tr_handle* Database::transactionHandle() {
  if (transaction_ == 0) {
    static const ParameterBuffer tpb = transactionParameters(kTransaction);
    ISC_STATUS_ARRAY status{};
    isc_tr_handle transaction = 0;
    if (call([&] {
          return client().start_transaction(status, &transaction, 1, &attachment_,
                                            static_cast<unsigned short>(tpb.size()), tpb.data());
        }) != 0) {
      ErrorReport report = makeReport(client(), status);
      if (isLostLink(report.errorCode)) dropLostAttachment();
      throw DatabaseError(std::move(report));
    }
    transaction_ = transaction;
  }
  return &transaction_;
}

void Database::reportError(const ISC_STATUS* status) {
  ErrorReport report = makeReport(client(), status);
  if (isLostLink(report.errorCode)) dropLostAttachment();
  bool raiseException = true;
  if (OnError) {
    // The handler may replace OnError or re-enter this connection; call a copy of it.
    const ErrorEvent handler = OnError;
    handler(report, raiseException);
  }
  if (raiseException) throw DatabaseError(std::move(report));
}

ErrorReport Database::makeReport(const Client& client, const ISC_STATUS* status) {
  ErrorReport report;
  report.statusVector = copyStatus(status);
  report.errorCode = static_cast<std::int32_t>(status[1]);
  report.sqlCode = static_cast<std::int32_t>(client.sqlcode(status));

  const ISC_STATUS* cursor = status;
  char line[1024];
  std::string text;
  while (client.interpret(line, sizeof line, &cursor) > 0) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  report.message = toUtf8(text);
  return report;
}

}  // namespace quorbel::fb

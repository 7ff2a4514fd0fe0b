#pragma once
#include <ibase.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/BlockingCalls.h"
#include "platform/core/Exceptions.h"
#include "platform/firebird/Client.h"

namespace quorbel::fb {

// One error report of the Firebird client: the whole status vector, its first code, the
// interpreted text (all messages of the vector joined by line breaks, UTF-8) and the SQLCODE.
struct ErrorReport {
  std::vector<ISC_STATUS> statusVector;
  std::int32_t errorCode = 0;  // the first status code (ERRCODE)
  std::int32_t sqlCode = 0;
  std::string message;
};

// Raised when an error report is offered to the error event and the event leaves
// raiseException set.
class DatabaseError : public Error {
 public:
  explicit DatabaseError(ErrorReport report);
  const ErrorReport& report() const { return report_; }

 private:
  ErrorReport report_;
};

enum class Isolation {
  Concurrency,    // snapshot: the data as it was when the transaction started
  Consistency,    // snapshot with the tables it touches locked
  ReadCommitted,  // every statement sees what was committed before it ran
};

// How a transaction is started.
struct TransactionSettings {
  Isolation isolation;
  bool latestCommittedVersion;  // read committed: read the last committed version of a record
                                // instead of waiting for a writer that has not committed yet
  bool waitOnLocks;
  bool readOnly;
};

// The operator database connection. Attaches with user SYSDBA, the password from the
// environment variable ISC_PASSWORD when it is set (nothing otherwise), character set WIN1252,
// SQL dialect 1, forced writes on and page space reserved, and never asks for a login.
class Database {
 public:
  // The connection's own transaction, the one every statement of the program runs in: read
  // committed, reading the latest committed record versions, waiting on locks, read only (the
  // program only reads). The connection starts it when a statement first needs it and keeps it
  // for the life of the attachment: it never holds a change, and each statement sees what was
  // committed before it ran, so nothing needs committing in between.
  static constexpr TransactionSettings kTransaction{Isolation::ReadCommitted, true, true, true};

  // The codes with which the client says that the link to a server broke after the attach
  // (reading or writing on it failed). The attachment cannot be used again: the connection
  // drops it before the error is reported, so the next Connect attaches anew.
  static bool isLostLink(std::int32_t code);

  // Called for the errors the client reports for the attachment or for a statement on it, with
  // two exceptions: a transaction that cannot be started raises DatabaseError without it, and a
  // statement that the server refuses to count as a derived table is counted row by row instead,
  // without any report. raiseException starts true; when the handler leaves it true the error is
  // raised as DatabaseError once the handler returns.
  using ErrorEvent = std::function<void(const ErrorReport& report, bool& raiseException)>;

  explicit Database(std::string clientLibrary = Client::kDefaultLibrary);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();  // detaches; never throws

  std::string DatabaseName;  // the attach string, handed to the client unchanged
  ErrorEvent OnError;
  // Called with the text of every statement a query of this connection opens, before it is
  // prepared: what the operator database receives, for watching it (the counting a query does
  // for RecordCount is not included).
  std::function<void(const std::string& sql)> OnStatement;
  // Where the end of the program meets this connection's calls (none: nothing watches them). The
  // attach cannot be interrupted; every call on an attachment is cancelled with the client's own
  // cancel (fb_cancel_operation), which makes it fail at once. On a database that the embedded
  // engine opens, every call is engine work that the process never ends under.
  BlockingCalls* Calls = nullptr;

  // Where the client does the work for a location: a server over the network when it names a host
  // (host:path, host/port:path, inet://...: a colon that is neither its first nor its last
  // character, which is how the client tells), else the embedded engine in this process (a file
  // path, or an alias, which the engine resolves).
  static CallSite siteOf(const std::string& location);

  // When not connected: load the client library if that has not happened yet (a failure to
  // load raises quorbel::Error, every time), then attach. A failed attach goes through
  // OnError and leaves the connection not connected. When connected: nothing.
  void Connect();
  void Open() { Connect(); }
  // Holds an attachment. A link that breaks does not change this by itself; only an error
  // that the client reports as a lost link does (see isLostLink).
  bool Connected() const { return attachment_ != 0; }
  // Commits the transaction and detaches (statements on it become unusable). Errors are dropped.
  void Disconnect() noexcept;

  // For the statements of this connection.
  const Client& client() const;
  isc_db_handle* attachmentHandle() { return &attachment_; }
  // Starts the connection's transaction if needed. Transaction errors raise DatabaseError
  // without going through OnError (a lost link is dropped first).
  isc_tr_handle* transactionHandle();
  // Before an operation that asks the client for something (see BlockingCalls::starting).
  void starting() {
    if (Calls != nullptr) Calls->starting();
  }
  // Runs a client call on the attachment as one that the end of the program cancels.
  template <typename Call>
  ISC_STATUS call(Call&& call) {
    return blockingCall(Calls, canceller(), site_, std::forward<Call>(call));
  }
  // Client work on the attachment that is no step of the program's (freeing a statement): on a
  // database of the embedded engine, the process does not end under it.
  EngineWork engineWork() { return EngineWork(Calls, site_ == CallSite::Engine); }
  // Builds the report of a failed call, drops the attachment when the report says its link is
  // lost, offers the report to OnError, and raises it if the handler left raiseException set.
  // A statement whose call failed keeps its handle until this has returned: a handle of a
  // dropped attachment is then known dead and is never sent to the client again.
  void reportError(const ISC_STATUS* status);
  static ErrorReport makeReport(const Client& client, const ISC_STATUS* status);

 private:
  friend class Query;

  // Cancels what the client does on the current attachment, from another thread.
  std::function<void()> canceller() const;
  // Forgets an attachment whose link is lost, releasing what the client keeps for it.
  void dropLostAttachment() noexcept;
  // The handles of an attachment that has ended are forgotten.
  void forgetAttachment() noexcept;

  std::string clientLibrary_;
  std::shared_ptr<const Client> client_;
  isc_db_handle attachment_ = 0;
  isc_tr_handle transaction_ = 0;
  // Where the client works for the current attachment (the last attach tried when there is none).
  CallSite site_ = CallSite::Engine;
  // Changes whenever an attachment ends, so a statement can tell that its handle died with
  // an earlier attachment (the client then owns nothing that could be freed).
  std::uint64_t attachmentSerial_ = 0;
};

}  // namespace quorbel::fb

#include "platform/firebird/Query.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/core/Exceptions.h"
#include "platform/core/Text.h"

namespace quorbel::fb {
namespace {

constexpr const char* kExecuteFailed = "Falha ao executar a sentença";
constexpr ISC_STATUS kEndOfCursor = 100;

struct SqldaDeleter {
  void operator()(XSQLDA* sqlda) const { std::free(sqlda); }
};
using Sqlda = std::unique_ptr<XSQLDA, SqldaDeleter>;

Sqlda allocateSqlda(short columns) {
  const short slots = columns > 0 ? columns : 1;
  auto* sqlda = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(slots)));
  if (sqlda == nullptr) throw std::bad_alloc();
  sqlda->version = SQLDA_VERSION1;
  sqlda->sqln = slots;
  return Sqlda(sqlda);
}

// The output columns of a prepared statement, as the server describes them.
Sqlda describeOutput(Database& database, isc_stmt_handle* statement, ISC_STATUS* status) {
  const Client& client = database.client();
  const auto describe = [&](XSQLDA* sqlda) {
    return database.call([&] { return client.dsql_describe(status, statement, SQLDA_VERSION1, sqlda); });
  };
  Sqlda sqlda = allocateSqlda(8);
  if (describe(sqlda.get()) != 0) return nullptr;
  if (sqlda->sqld > sqlda->sqln) {
    sqlda = allocateSqlda(sqlda->sqld);
    if (describe(sqlda.get()) != 0) return nullptr;
  }
  return sqlda;
}

// Storage for one row in the described layout. A row is fetched into it again and again, so
// memory stays the same whatever the number of rows.
class RowBuffer {
 public:
  explicit RowBuffer(const XSQLDA& layout) : sqlda_(allocateSqlda(layout.sqld)) {
    const short columns = layout.sqld;
    sqlda_->sqld = columns;
    std::size_t size = 0;
    std::vector<std::size_t> offsets;
    for (short i = 0; i < columns; ++i) {
      XSQLVAR& var = sqlda_->sqlvar[i];
      var = layout.sqlvar[i];
      const std::size_t length =
          static_cast<std::size_t>(var.sqllen) + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
      offsets.push_back(size);
      size += align(length);
      offsets.push_back(size);
      size += align(sizeof(short));
    }
    storage_.resize(size / sizeof(std::int64_t));
    auto* base = reinterpret_cast<char*>(storage_.data());
    for (short i = 0; i < columns; ++i) {
      sqlda_->sqlvar[i].sqldata = base + offsets[2 * static_cast<std::size_t>(i)];
      sqlda_->sqlvar[i].sqlind =
          reinterpret_cast<short*>(base + offsets[2 * static_cast<std::size_t>(i) + 1]);
    }
  }

  XSQLDA* sqlda() const { return sqlda_.get(); }

 private:
  static std::size_t align(std::size_t n) {
    return (n + sizeof(std::int64_t) - 1) / sizeof(std::int64_t) * sizeof(std::int64_t);
  }

  Sqlda sqlda_;
  std::vector<std::int64_t> storage_;
};

// A statement handle that is freed with its owner, unless the attachment it belonged to has
// already ended (detached, or dropped with its lost link): the client released it then, and
// the handle means nothing any more.
class StatementHandle {
 public:
  StatementHandle(Database& database, const Client& client, const std::uint64_t& liveSerial)
      : database_(database), client_(client), liveSerial_(liveSerial), serial_(liveSerial) {}
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  ~StatementHandle() {
    if (alive()) {
      const EngineWork work = database_.engineWork();
      ISC_STATUS_ARRAY status{};
      client_.dsql_free_statement(status, &handle_, DSQL_drop);
    }
  }

  isc_stmt_handle* get() { return &handle_; }
  bool alive() const { return handle_ != 0 && serial_ == liveSerial_; }

 private:
  Database& database_;
  const Client& client_;
  const std::uint64_t& liveSerial_;
  std::uint64_t serial_;
  isc_stmt_handle handle_ = 0;
};

bool isNull(const XSQLVAR& var) { return (var.sqltype & 1) != 0 && *var.sqlind < 0; }

// The value of an exact integer column; nullopt for NULL.
std::optional<std::int64_t> integerValue(const XSQLVAR& var, const std::string& name) {
  if (isNull(var)) return std::nullopt;
  if (var.sqlscale == 0) {
    switch (var.sqltype & ~1) {
      case SQL_SHORT: {
        ISC_SHORT value;
        std::memcpy(&value, var.sqldata, sizeof value);
        return value;
      }
      case SQL_LONG: {
        ISC_LONG value;
        std::memcpy(&value, var.sqldata, sizeof value);
        return value;
      }
      case SQL_INT64: {
        ISC_INT64 value;
        std::memcpy(&value, var.sqldata, sizeof value);
        return value;
      }
      default:
        break;
    }
  }
  throw Error("Field '" + name + "' is not an integer");
}

std::string aliasOf(const XSQLVAR& var) {
  return std::string(var.aliasname, static_cast<std::size_t>(var.aliasname_length));
}

std::int32_t toInt32(std::int64_t value, const std::string& name) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw Error("Field '" + name + "' holds " + std::to_string(value) +
                ", which does not fit in 32 bits");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

struct Query::State {
  State(Database& database, const Client& client, const std::uint64_t& liveSerial, std::string statementText)
      : text(std::move(statementText)), statement(database, client, liveSerial) {}

  std::string text;
  StatementHandle statement;
  Sqlda layout;
  std::unique_ptr<RowBuffer> row;
  bool firstRowFetched = false;
  bool hasRow = false;
  std::optional<std::int32_t> count;
};

Query::Query(Database& database) : database_(database) {}

Query::~Query() { Close(); }

void Query::setSQL(std::string text) {
  Close();
  sql_ = std::move(text);
}

void Query::Close() noexcept {
  active_ = false;
  state_.reset();
}

void Query::Open() {
  database_.starting();
  // A query whose attachment has ended since it was opened has nothing left to read from.
  if (active_ && state_->statement.alive()) return;
  Close();
  if (!database_.Connected()) {
    database_.Connect();
    if (!database_.Connected()) throw Error(kPrepareFailed);
  }
  // The error event may re-enter this query or its connection, so the statement is built
  // aside and only installed once it is open.
  std::unique_ptr<State> state = prepare();
  execute(*state);
  Close();
  state_ = std::move(state);
  active_ = true;
}

std::unique_ptr<Query::State> Query::prepare() {
  if (database_.OnStatement) database_.OnStatement(sql_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!database_.Connected()) break;
    // Each try takes the text as it is now: the event may have replaced it.
    const Client& client = database_.client();
    auto state = std::make_unique<State>(database_, client, database_.attachmentSerial_, sql_);
    ISC_STATUS_ARRAY status{};
    if (database_.call([&] {
          return client.dsql_allocate_statement(status, database_.attachmentHandle(), state->statement.get());
        }) == 0) {
      isc_tr_handle* transaction = database_.transactionHandle();
      if (database_.call([&] {
            return client.dsql_prepare(status, transaction, state->statement.get(), 0, state->text.c_str(), 1,
                                       nullptr);
          }) == 0) {
        return state;
      }
    }
    // The failed statement is freed only after the report, which drops an attachment whose
    // link is lost (the handle then dies with it) and whose event may attach anew.
    database_.reportError(status);
  }
  throw Error(kPrepareFailed);
}

void Query::execute(State& state) {
  const Client& client = database_.client();
  ISC_STATUS_ARRAY status{};
  state.layout = describeOutput(database_, state.statement.get(), status);
  if (state.layout) {
    state.row = std::make_unique<RowBuffer>(*state.layout);
    isc_tr_handle* transaction = database_.transactionHandle();
    if (database_.call([&] {
          return client.dsql_execute(status, transaction, state.statement.get(), SQLDA_VERSION1, nullptr);
        }) == 0) {
      return;
    }
  }
  failAfterPreparation(status);
}

// The statements involved are freed as the exception leaves them, after the report: see prepare.
void Query::failAfterPreparation(const ISC_STATUS* status) {
  database_.reportError(status);
  throw Error(kExecuteFailed);
}

const XSQLDA* Query::firstRow() {
  State& state = *state_;
  if (!state.firstRowFetched) {
    if (state.layout->sqld > 0) {
      database_.starting();
      ISC_STATUS_ARRAY status{};
      const ISC_STATUS result = database_.call([&] {
        return database_.client().dsql_fetch(status, state.statement.get(), SQLDA_VERSION1, state.row->sqlda());
      });
      if (result != 0 && result != kEndOfCursor) failAfterPreparation(status);
      state.hasRow = result == 0;
    }
    state.firstRowFetched = true;
  }
  return state.hasRow ? state.row->sqlda() : nullptr;
}

std::int32_t Query::RecordCount() {
  if (!active_) return 0;
  if (!state_->count) {
    database_.starting();
    const short columns = state_->layout->sqld;
    // A statement without columns is no select and has no rows to count.
    std::optional<std::int64_t> total = columns > 0 ? countOnServer(state_->text, columns) : 0;
    if (!total) total = countByFetching();
    if (*total > std::numeric_limits<std::int32_t>::max()) {
      throw Error("The statement selects more rows than can be counted");
    }
    state_->count = static_cast<std::int32_t>(*total);
  }
  return *state_->count;
}

std::optional<std::int64_t> Query::countOnServer(const std::string& text, short columns) {
  const Client& client = database_.client();
  StatementHandle statement(database_, client, database_.attachmentSerial_);
  // Line breaks keep a trailing comment of the statement from swallowing the parenthesis.
  // Naming the columns of the derived table accepts select lists that repeat a name or
  // leave an expression unnamed.
  std::string counting = "SELECT COUNT(*) FROM (\n" + text + "\n) AS COUNTED (";
  for (short i = 1; i <= columns; ++i) {
    counting += (i > 1 ? ", C" : "C") + std::to_string(i);
  }
  counting += ")";
  ISC_STATUS_ARRAY status{};
  if (database_.call([&] {
        return client.dsql_allocate_statement(status, database_.attachmentHandle(), statement.get());
      }) != 0) {
    failAfterPreparation(status);
  }
  // Not every select is a valid derived table (one FOR UPDATE or WITH LOCK is not); such a
  // statement is counted on its own cursor instead. A lost link is no such refusal.
  isc_tr_handle* transaction = database_.transactionHandle();
  if (database_.call([&] {
        return client.dsql_prepare(status, transaction, statement.get(), 0, counting.c_str(), 1, nullptr);
      }) != 0) {
    if (Database::isLostLink(static_cast<std::int32_t>(status[1]))) failAfterPreparation(status);
    return std::nullopt;
  }
  const Sqlda layout = describeOutput(database_, statement.get(), status);
  if (!layout) failAfterPreparation(status);
  const RowBuffer row(*layout);
  // The server counts while the execute or the fetch waits: the longest wait of a run.
  if (database_.call([&] {
        return client.dsql_execute(status, transaction, statement.get(), SQLDA_VERSION1, nullptr);
      }) != 0 ||
      database_.call([&] { return client.dsql_fetch(status, statement.get(), SQLDA_VERSION1, row.sqlda()); }) != 0) {
    failAfterPreparation(status);
  }
  return integerValue(row.sqlda()->sqlvar[0], "COUNT").value_or(0);
}

std::int64_t Query::countByFetching() {
  if (firstRow() == nullptr) return 0;
  State& state = *state_;
  // The first row stays readable; the rest pass through one scratch row.
  const RowBuffer scratch(*state.layout);
  const Client& client = database_.client();
  std::int64_t rows = 1;
  for (;;) {
    ISC_STATUS_ARRAY status{};
    const ISC_STATUS result = database_.call(
        [&] { return client.dsql_fetch(status, state.statement.get(), SQLDA_VERSION1, scratch.sqlda()); });
    if (result == kEndOfCursor) break;
    if (result != 0) failAfterPreparation(status);
    ++rows;
  }
  return rows;
}

Query::Field Query::FieldByName(const std::string& name) {
  if (active_) {
    const XSQLDA& layout = *state_->layout;
    for (short i = 0; i < layout.sqld; ++i) {
      if (equalsIgnoringAsciiCase(aliasOf(layout.sqlvar[i]), name)) {
        return Field(*this, static_cast<std::size_t>(i));
      }
    }
  }
  throw Error("Field '" + name + "' not found");
}

const XSQLVAR* Query::Field::column() const {
  if (!query_.active_ || index_ >= static_cast<std::size_t>(query_.state_->layout->sqld)) {
    throw Error("Field read from a query that is not open");
  }
  const XSQLDA* row = query_.firstRow();
  return row != nullptr ? &row->sqlvar[index_] : nullptr;
}

std::int32_t Query::Field::AsInteger() const {
  const XSQLVAR* var = column();
  if (var == nullptr) return 0;
  const std::string name = aliasOf(*var);
  return toInt32(integerValue(*var, name).value_or(0), name);
}

bool Query::Field::IsNull() const {
  const XSQLVAR* var = column();
  return var == nullptr || isNull(*var);
}

}  // namespace quorbel::fb

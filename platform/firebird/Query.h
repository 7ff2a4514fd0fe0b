#pragma once
#include <ibase.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/firebird/Database.h"

namespace quorbel::fb {

// A SELECT statement on the operator database.
class Query {
 public:
  static constexpr const char* kPrepareFailed = "Falha ao preparar a sentença";

  explicit Query(Database& database);
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();  // frees the statement; never throws

  // Replacing the text closes the query and discards its result.
  void setSQL(std::string text);
  const std::string& sql() const { return sql_; }

  // Prepares and executes the statement. When the connection is not connected it is
  // connected first (through its error policy); when it is still not connected, or the
  // statement could not be prepared on two tries (each failure offered to the connection's
  // error event), the open fails with Error(kPrepareFailed). An open query stays as it is.
  void Open();
  void Close() noexcept;
  bool Active() const { return active_; }

  // The exact number of rows the statement selects, whatever has been fetched so far;
  // the count costs about what the server's own counting costs and keeps no rows in memory.
  std::int32_t RecordCount();

  // A column of the current (first) row, found by name without regard to letter case.
  // Unknown names raise Error("Field '<name>' not found").
  class Field {
   public:
    // A NULL, or a query without rows, reads as 0. Numbers outside 32 bits raise Error.
    std::int32_t AsInteger() const;
    bool IsNull() const;

   private:
    friend class Query;
    // Reading may fetch the first row, so the field refers to its query as a modifiable one.
    Field(Query& query, std::size_t index) : query_(query), index_(index) {}
    const XSQLVAR* column() const;
    Query& query_;
    std::size_t index_;
  };
  Field FieldByName(const std::string& name);

 private:
  struct State;
  std::unique_ptr<State> prepare();
  void execute(State& state);
  // The first row, fetched on first use; nullptr when the statement selects no row.
  const XSQLDA* firstRow();
  std::optional<std::int64_t> countOnServer(const std::string& text, short columns);
  std::int64_t countByFetching();
  [[noreturn]] void failAfterPreparation(const ISC_STATUS* status);

  Database& database_;
  std::string sql_;
  bool active_ = false;
  std::unique_ptr<State> state_;
};

}  // namespace quorbel::fb

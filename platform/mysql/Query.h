#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/mysql/Connection.h"

namespace quorbel::mysql {

// A query on the indicator server whose result is kept whole on the client, with one
// current row (the first after Open) that can be edited and posted back. It is open only while
// the session it opened on is live: once its connection disconnects (or is gone), it reads as
// closed, values set but not posted are discarded, and opening it needs a new connect.
class Query {
 public:
  explicit Query(Connection& connection);
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query();

  // Replacing the text closes the query and discards values set but not posted.
  void setSQL(std::string text);
  const std::string& sql() const { return sql_; }

  // Runs the statement and keeps every row of its result. Raises mysql::Error with the
  // client's or the server's message, quorbel::Error("Not connected") without a session.
  void Open();
  void Close() noexcept;
  bool Active() const;

  // The number of rows of the result.
  std::int32_t RecordCount() const;

  class Field {
   public:
    const std::string& name() const;
    bool IsNull() const;
    // NULL and a zero date read as day zero (30 December 1899).
    TDateTime AsDateTime() const;
    // Written as a date for DATE columns, a date and time otherwise.
    void SetAsDateTime(TDateTime value);
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t value);
    std::string AsString() const;

   private:
    friend class Query;
    Field(Query& query, std::size_t index) : query_(&query), index_(index) {}
    Query* query_;
    std::size_t index_;
  };
  // Columns are found without regard to letter case; an unknown name raises
  // quorbel::Error("Field '<name>' not found"). Setting a value needs edit state.
  Field FieldByName(const std::string& name);

  // Puts the current row into edit state (a query without rows raises Error).
  void Edit();
  // Writes the columns set since Edit into the current row on the server at once: an UPDATE
  // of that row, limited to one row, identified by the table's primary key (the server reports
  // a table's first unique key of NOT NULL columns as its primary key when it has none).
  //
  // Without a key the row is identified by the selected columns that compare exactly, at the
  // values the server last returned for them, NULL-safely. Before the update the server counts
  // the rows that this finds; when one of them differs from the current row in a selected column,
  // or more of them match than the query holds alike, the post raises quorbel::Error and writes
  // nothing. After the update the query's statement runs again, and the one row of its result
  // that is new becomes the current row, with whatever the server changed in it itself (an ON
  // UPDATE stamp, a trigger). When no row or more than one is new, the row cannot be found again:
  // that post still succeeds, since its values are on the server, and the next post of this
  // query raises before writing, until the query is opened again.
  //
  // A post that matches no row, or raises before writing, stays in edit state. Afterwards the
  // row is in browse state with the new values.
  void Post();
  bool Editing() const;

 private:
  struct Column;
  bool open() const;
  const Column& column(std::size_t index) const;
  const std::optional<std::string>& value(std::size_t index) const;
  void assign(std::size_t index, std::string text);
  std::string literal(const Column& column, const std::optional<std::string>& value) const;
  using Row = std::vector<std::optional<std::string>>;
  // Sends a statement and keeps its whole result, and its columns when asked for them.
  std::vector<Row> fetch(const std::string& sql, std::vector<Column>* columns = nullptr);
  void requireOnlyRow(const Column& target, const std::string& where, const std::vector<std::size_t>& keys);
  void readBack(const Column& target, const Row& previous);
  std::shared_ptr<Session> session_;
  std::uint64_t generation_ = 0;  // of the session the query opened on
  std::string sql_;
  bool active_ = false;
  bool editing_ = false;
  std::vector<Column> columns_;
  std::vector<Row> rows_;  // every row, as the server sent it
  std::size_t current_ = 0;
  Row pending_;  // values set in edit state
  std::vector<bool> modified_;
  // Why the next post cannot find the row, when a post without a key lost sight of it.
  std::optional<std::string> lost_;
};

}  // namespace quorbel::mysql

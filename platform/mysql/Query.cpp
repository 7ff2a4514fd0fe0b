#include "platform/mysql/Query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/core/Exceptions.h"
#include "platform/core/Text.h"

namespace quorbel::mysql {

struct Query::Column {
  std::string name, orgName, table, orgTable, db;
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned flags = 0;
  unsigned charset = 0;
};

namespace {

constexpr unsigned kBinaryCharset = 63;

std::string identifier(const std::string& name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

std::string tableName(const std::string& db, const std::string& table) {
  return (db.empty() ? std::string() : identifier(db) + ".") + identifier(table);
}

// Approximate numbers come back rounded and bit fields as raw bytes, so neither finds its own
// value again; a column stamped by the server on every update never holds the value read.
bool comparesExactly(enum_field_types type, unsigned flags) {
  if (type == MYSQL_TYPE_FLOAT || type == MYSQL_TYPE_DOUBLE || type == MYSQL_TYPE_BIT) return false;
  return (flags & ON_UPDATE_NOW_FLAG) == 0;
}

constexpr const char* kNotFound = "Update failed: the row was not found on the server";
constexpr const char* kNotToldApart = "Update failed: the row cannot be told apart from another row of the table";
constexpr const char* kLeftTheQuery =
    "Update failed: since its last update the row is no longer among the query's rows";

using Values = std::vector<std::optional<std::string>>;

std::vector<Values> readRows(const Client& client, MYSQL_RES* result, unsigned count) {
  std::vector<Values> rows;
  rows.reserve(static_cast<std::size_t>(client.num_rows(result)));
  while (MYSQL_ROW row = client.fetch_row(result)) {
    const unsigned long* lengths = client.fetch_lengths(result);
    auto& values = rows.emplace_back(count);
    for (unsigned i = 0; i < count; ++i)
      if (row[i] != nullptr) values[i].emplace(row[i], lengths[i]);
  }
  return rows;
}

// The rows of `after` that `before` does not hold, each as often as `after` holds it more often.
std::vector<std::size_t> rowsAdded(const std::vector<Values>& before, const std::vector<Values>& after) {
  std::vector<const Values*> held;
  held.reserve(before.size());
  for (const Values& row : before) held.push_back(&row);
  std::sort(held.begin(), held.end(), [](const Values* a, const Values* b) { return *a < *b; });
  std::vector<std::size_t> order(after.size());
  for (std::size_t n = 0; n < order.size(); ++n) order[n] = n;
  std::sort(order.begin(), order.end(), [&after](std::size_t a, std::size_t b) { return after[a] < after[b]; });
  std::vector<std::size_t> added;
  auto next = held.begin();
  for (std::size_t n : order) {
    while (next != held.end() && **next < after[n]) ++next;
    if (next != held.end() && **next == after[n])
      ++next;
    else
      added.push_back(n);
  }
  return added;
}

bool isDateType(enum_field_types type) { return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE; }

bool isStringType(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return true;
    default:
      return false;
  }
}

int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (text.size() - pos < count) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

// ":MM:SS" and an optional fraction of up to six digits, of which the milliseconds count.
bool minutesSeconds(std::string_view text, std::size_t& pos, int& minute, int& second, int& ms) {
  if (pos >= text.size() || text[pos++] != ':' || !digits(text, pos, 2, minute) || pos >= text.size() ||
      text[pos++] != ':' || !digits(text, pos, 2, second))
    return false;
  ms = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    int scale = 100;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && count < 6) {
      ms += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
      ++count;
    }
    if (count == 0) return false;
  }
  return minute < 60 && second < 60;
}

// A DATE, DATETIME or TIMESTAMP as the server writes it; nullopt when the text is none of these.
std::optional<TDateTime> parseDateTime(std::string_view text) {
  DateTimeParts p;
  std::size_t pos = 0;
  if (!digits(text, pos, 4, p.year) || pos >= text.size() || text[pos++] != '-' ||
      !digits(text, pos, 2, p.month) || pos >= text.size() || text[pos++] != '-' ||
      !digits(text, pos, 2, p.day))
    return std::nullopt;
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
    ++pos;
    if (!digits(text, pos, 2, p.hour) || p.hour > 23 ||
        !minutesSeconds(text, pos, p.minute, p.second, p.millisecond))
      return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // The zero date is how the server shows a date that was never set.
  if (p.year == 0 && p.month == 0 && p.day == 0) return 0.0;
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > daysInMonth(p.year, p.month)) return std::nullopt;
  return encodeDateTime(p);
}

std::string formatDateTime(TDateTime value, bool dateOnly) {
  const DateTimeParts p = decodeDateTime(value);
  char buffer[64];
  if (dateOnly)
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", p.year, p.month, p.day);
  else
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
  return buffer;
}

}  // namespace

Query::Query(Connection& connection) : session_(connection.session()) {}

Query::~Query() = default;

void Query::setSQL(std::string text) {
  Close();
  sql_ = std::move(text);
}

bool Query::open() const { return active_ && session_->live() && session_->generation() == generation_; }

bool Query::Active() const { return open(); }

bool Query::Editing() const { return editing_ && open(); }

void Query::Open() {
  Close();
  std::vector<Column> columns;
  std::vector<Row> rows = fetch(toUtf8(sql_), &columns);
  pending_.assign(columns.size(), std::nullopt);
  modified_.assign(columns.size(), false);
  columns_ = std::move(columns);
  rows_ = std::move(rows);
  generation_ = session_->generation();
  active_ = true;
}

std::vector<Query::Row> Query::fetch(const std::string& sql, std::vector<Column>* columns) {
  const Client& client = session_->client();
  MYSQL* handle = session_->handle();
  session_->send(sql);
  MYSQL_RES* stored = session_->storeResult();
  if (stored == nullptr) {
    if (client.field_count(handle) != 0) session_->raiseLastError();
    throw quorbel::Error("The statement returned no result to open");
  }
  const auto release = [&client](MYSQL_RES* r) { client.free_result(r); };
  const std::unique_ptr<MYSQL_RES, decltype(release)> result(stored, release);

  const unsigned count = client.num_fields(stored);
  if (columns != nullptr) {
    const MYSQL_FIELD* fields = client.fetch_fields(stored);
    columns->assign(count, Column());
    for (unsigned i = 0; i < count; ++i) {
      const MYSQL_FIELD& f = fields[i];
      const auto text = [](const char* s, unsigned length) { return s ? std::string(s, length) : std::string(); };
      Column& c = (*columns)[i];
      c.name = text(f.name, f.name_length);
      c.orgName = text(f.org_name, f.org_name_length);
      c.table = text(f.table, f.table_length);
      c.orgTable = text(f.org_table, f.org_table_length);
      c.db = text(f.db, f.db_length);
      c.type = f.type;
      c.flags = f.flags;
      c.charset = f.charsetnr;
    }
  }
  return readRows(client, stored, count);
}

void Query::Close() noexcept {
  active_ = false;
  editing_ = false;
  columns_.clear();
  rows_.clear();
  current_ = 0;
  lost_.reset();
  pending_.clear();
  modified_.clear();
}

std::int32_t Query::RecordCount() const { return open() ? static_cast<std::int32_t>(rows_.size()) : 0; }

Query::Field Query::FieldByName(const std::string& name) {
  if (open())
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (equalsIgnoringAsciiCase(columns_[i].name, name)) return Field(*this, i);
  throw quorbel::Error("Field '" + name + "' not found");
}

void Query::Edit() {
  if (!open() || rows_.empty()) throw quorbel::Error("Cannot edit: the query has no current row");
  editing_ = true;
}

void Query::Post() {
  if (!Editing()) throw quorbel::Error("Dataset not in edit mode");
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < modified_.size(); ++i)
    if (modified_[i]) changed.push_back(i);
  if (changed.empty()) {
    editing_ = false;
    return;
  }

  const Column& target = columns_[changed.front()];
  for (std::size_t i : changed) {
    const Column& c = columns_[i];
    if (c.orgTable.empty() || c.orgName.empty())
      throw quorbel::Error("Field '" + c.name + "' is not a table column and cannot be updated");
    if (c.orgTable != target.orgTable || c.db != target.db)
      throw quorbel::Error("Fields of more than one table cannot be updated together");
  }
  if (lost_) throw quorbel::Error(*lost_);

  // The values go out, and are kept, as the session's text: what the server holds after the post.
  std::vector<std::string> sent(columns_.size());
  for (std::size_t i : changed)
    if (pending_[i]) sent[i] = toUtf8(*pending_[i]);

  std::string sql = "UPDATE " + tableName(target.db, target.orgTable) + " SET ";
  for (std::size_t n = 0; n < changed.size(); ++n) {
    const std::size_t i = changed[n];
    if (n > 0) sql += ", ";
    sql += identifier(columns_[i].orgName) + "=" + (pending_[i] ? session_->literal(sent[i]) : std::string("NULL"));
  }

  const Row previous = rows_[current_];
  const auto ofTarget = [&target](const Column& c) {
    return c.orgTable == target.orgTable && c.db == target.db && !c.orgName.empty();
  };
  bool byKey = false;
  for (const Column& c : columns_)
    if (ofTarget(c) && (c.flags & PRI_KEY_FLAG) != 0) byKey = true;
  std::vector<std::size_t> keys;
  std::string where;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    if (!ofTarget(c) || (byKey ? (c.flags & PRI_KEY_FLAG) == 0 : !comparesExactly(c.type, c.flags))) continue;
    keys.push_back(i);
    where += where.empty() ? " WHERE " : " AND ";
    // Without a key, NULLs must match too, and identical rows are told apart only by LIMIT.
    where += identifier(c.orgName) + (byKey ? "=" : " <=> ") + literal(c, previous[i]);
  }
  if (where.empty())
    throw quorbel::Error("Update failed: the table has no column by which the row can be found");
  if (!byKey) requireOnlyRow(target, where, keys);
  // A key that the selection holds only in part would match more than the row.
  sql += where + " LIMIT 1";

  session_->send(sql);
  if (session_->client().affected_rows(session_->handle()) == 0) throw quorbel::Error(kNotFound);

  for (std::size_t i : changed)
    rows_[current_][i] = pending_[i] ? std::optional<std::string>(std::move(sent[i])) : std::nullopt;
  pending_.assign(columns_.size(), std::nullopt);
  modified_.assign(columns_.size(), false);
  editing_ = false;
  if (!byKey) readBack(target, previous);
}

// Without a key the update takes the first row it finds by the exact columns, so every row it can
// find must be this one as far as the query can see. The server counts them, grouped by the
// selected columns of the table that the search leaves out: two groups mean that a row the update
// could take differs from this one there. More rows than the query holds with the very bytes of
// this one in the columns searched mean that text matched other text by its collation (letter
// case, trailing spaces) or that a row outside the query's rows matched. Either way the update
// could write another row than this one, so nothing is written.
void Query::requireOnlyRow(const Column& target, const std::string& where, const std::vector<std::size_t>& keys) {
  std::string groups;
  for (const Column& c : columns_) {
    if (c.orgTable != target.orgTable || c.db != target.db || c.orgName.empty()) continue;
    if (comparesExactly(c.type, c.flags)) continue;
    groups += (groups.empty() ? " GROUP BY " : ", ") + identifier(c.orgName);
  }
  const auto counts =
      fetch("SELECT COUNT(*) FROM " + tableName(target.db, target.orgTable) + where + groups + " LIMIT 2");
  if (counts.size() > 1) throw quorbel::Error(kNotToldApart);
  const long long found = counts.empty() || !counts.front().front() ? 0 : std::stoll(*counts.front().front());
  if (found == 0) throw quorbel::Error(kNotFound);

  const Row& current = rows_[current_];
  const auto alike = std::count_if(rows_.begin(), rows_.end(), [&](const Row& row) {
    return std::all_of(keys.begin(), keys.end(), [&](std::size_t i) { return row[i] == current[i]; });
  });
  if (found > alike) throw quorbel::Error(kNotToldApart);
}

// Without a key the next post finds the row by its values, so the query must hold the row as the
// server holds it: an ON UPDATE stamp or a trigger may have changed more than the values written.
// The update changed only this row (a trigger cannot change other rows of its own table), so the
// query's statement, run again, shows it as the row that is new in the result, seen in the table's
// columns (a join may show it more than once, and columns the server computes differ every time).
// When the row as it was is still there as often as before, the update changed nothing the query
// shows. The row cannot be told when it has left the query's rows or another writer has changed
// them too; then the next post raises instead of taking another row for this one. This post does
// not raise: its values are on the server, and it may be the last one.
void Query::readBack(const Column& target, const Row& previous) {
  std::vector<Column> columns;
  std::vector<Row> fresh;
  try {
    fresh = fetch(toUtf8(sql_), &columns);
  } catch (const quorbel::Error& error) {
    lost_ = std::string("Update failed: the row could not be read again after its last update (") +
            error.what() + ")";
    return;
  }
  const auto sameColumn = [](const Column& a, const Column& b) {
    return a.orgName == b.orgName && a.orgTable == b.orgTable && a.db == b.db && a.type == b.type;
  };
  if (!std::equal(columns.begin(), columns.end(), columns_.begin(), columns_.end(), sameColumn)) {
    lost_ = kNotToldApart;  // the table changed under the query
    return;
  }

  std::vector<std::size_t> ofTable;
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].orgTable == target.orgTable && columns_[i].db == target.db && !columns_[i].orgName.empty())
      ofTable.push_back(i);
  const auto inTable = [&ofTable](const Row& row) {
    Row values;
    values.reserve(ofTable.size());
    for (std::size_t i : ofTable) values.push_back(row[i]);
    return values;
  };
  std::vector<Row> before, after;
  for (std::size_t n = 0; n < rows_.size(); ++n) before.push_back(inTable(n == current_ ? previous : rows_[n]));
  for (const Row& row : fresh) after.push_back(inTable(row));
  const Row was = inTable(previous);

  std::optional<std::size_t> found;
  if (std::count(after.begin(), after.end(), was) == std::count(before.begin(), before.end(), was)) {
    found = static_cast<std::size_t>(std::find(after.begin(), after.end(), was) - after.begin());
  } else {
    const std::vector<std::size_t> added = rowsAdded(before, after);
    const bool oneRow = !added.empty() && std::all_of(added.begin(), added.end(), [&](std::size_t n) {
      return after[n] == after[added.front()];
    });
    if (oneRow)
      found = added.front();
    else
      lost_ = added.empty() ? kLeftTheQuery : kNotToldApart;
  }
  if (!found) return;
  rows_ = std::move(fresh);
  current_ = *found;
}

const Query::Column& Query::column(std::size_t index) const {
  if (!open() || index >= columns_.size()) throw quorbel::Error("The field no longer belongs to an open query");
  return columns_[index];
}

const std::optional<std::string>& Query::value(std::size_t index) const {
  static const std::optional<std::string> none;
  column(index);
  if (editing_ && modified_[index]) return pending_[index];
  return rows_.empty() ? none : rows_[current_][index];
}

void Query::assign(std::size_t index, std::string text) {
  const Column& c = column(index);
  if (!editing_) throw quorbel::Error("Dataset not in edit mode (field '" + c.name + "')");
  pending_[index] = std::move(text);
  modified_[index] = true;
}

std::string Query::literal(const Column& c, const std::optional<std::string>& v) const {
  if (!v) return "NULL";
  if (isStringType(c.type) && c.charset == kBinaryCharset) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "X'";
    for (unsigned char byte : *v) {
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
    return out + "'";
  }
  return session_->literal(*v);
}

const std::string& Query::Field::name() const { return query_->column(index_).name; }

bool Query::Field::IsNull() const { return !query_->value(index_).has_value(); }

std::string Query::Field::AsString() const {
  const auto& v = query_->value(index_);
  return v ? *v : std::string();
}

TDateTime Query::Field::AsDateTime() const {
  const Column& c = query_->column(index_);
  const auto& v = query_->value(index_);
  if (!v) return 0.0;
  const auto parsed = parseDateTime(*v);
  if (!parsed) throw quorbel::Error("Field '" + c.name + "': '" + *v + "' is not a valid date and time");
  return *parsed;
}

void Query::Field::SetAsDateTime(TDateTime value) {
  query_->assign(index_, formatDateTime(value, isDateType(query_->column(index_).type)));
}

std::int32_t Query::Field::AsInteger() const {
  const Column& c = query_->column(index_);
  const auto& v = query_->value(index_);
  if (!v) return 0;
  const char* first = v->data();
  const char* last = first + v->size();
  std::int64_t whole = 0;
  auto [end, error] = std::from_chars(first, last, whole);
  if (error == std::errc() && end == last && whole >= std::numeric_limits<std::int32_t>::min() &&
      whole <= std::numeric_limits<std::int32_t>::max())
    return static_cast<std::int32_t>(whole);
  // Sums and averages come as decimals; they are rounded as the server would.
  double number = 0;
  auto [dend, derror] = std::from_chars(first, last, number);
  if (derror == std::errc() && dend == last && std::isfinite(number)) {
    const double rounded = std::round(number);
    if (rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(rounded);
  }
  throw quorbel::Error("Field '" + c.name + "': '" + *v + "' is not a valid integer");
}

void Query::Field::SetAsInteger(std::int32_t value) { query_->assign(index_, std::to_string(value)); }

}  // namespace quorbel::mysql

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

std::vector<std::vector<std::optional<std::string>>> readRows(const Client& client, MYSQL_RES* result,
                                                              unsigned count) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  rows.reserve(static_cast<std::size_t>(client.num_rows(result)));
  while (MYSQL_ROW row = client.fetch_row(result)) {
    const unsigned long* lengths = client.fetch_lengths(result);
    auto& values = rows.emplace_back(count);
    for (unsigned i = 0; i < count; ++i)
      if (row[i] != nullptr) values[i].emplace(row[i], lengths[i]);
  }
  return rows;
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
  const Client& client = session_->client();
  MYSQL* handle = session_->handle();
  session_->send(toUtf8(sql_));
  MYSQL_RES* stored = client.store_result(handle);
  if (stored == nullptr) {
    if (client.field_count(handle) != 0) session_->raiseLastError();
    throw quorbel::Error("The statement returned no result to open");
  }
  const auto release = [&client](MYSQL_RES* r) { client.free_result(r); };
  const std::unique_ptr<MYSQL_RES, decltype(release)> result(stored, release);

  const unsigned count = client.num_fields(stored);
  const MYSQL_FIELD* fields = client.fetch_fields(stored);
  std::vector<Column> columns(count);
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    const auto text = [](const char* s, unsigned length) { return s ? std::string(s, length) : std::string(); };
    columns[i].name = text(f.name, f.name_length);
    columns[i].orgName = text(f.org_name, f.org_name_length);
    columns[i].table = text(f.table, f.table_length);
    columns[i].orgTable = text(f.org_table, f.org_table_length);
    columns[i].db = text(f.db, f.db_length);
    columns[i].type = f.type;
    columns[i].flags = f.flags;
    columns[i].charset = f.charsetnr;
  }

  columns_ = std::move(columns);
  rows_ = readRows(client, stored, count);
  pending_.assign(count, std::nullopt);
  modified_.assign(count, false);
  generation_ = session_->generation();
  active_ = true;
}

void Query::Close() noexcept {
  active_ = false;
  editing_ = false;
  columns_.clear();
  rows_.clear();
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

  const auto& current = rows_.front();
  const auto ofTarget = [&target](const Column& c) {
    return c.orgTable == target.orgTable && c.db == target.db && !c.orgName.empty();
  };
  bool byKey = false;
  for (const Column& c : columns_)
    if (ofTarget(c) && (c.flags & PRI_KEY_FLAG) != 0) byKey = true;
  std::string where;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    if (!ofTarget(c) || (byKey ? (c.flags & PRI_KEY_FLAG) == 0 : !comparesExactly(c.type, c.flags))) continue;
    where += where.empty() ? " WHERE " : " AND ";
    // Without a key, NULLs must match too, and identical rows are told apart only by LIMIT.
    where += identifier(c.orgName) + (byKey ? "=" : " <=> ") + literal(c, current[i]);
  }
  if (where.empty())
    throw quorbel::Error("Update failed: the table has no column by which the row can be found");
  // A key that the selection holds only in part would match more than the row.
  sql += where + " LIMIT 1";

  session_->send(sql);
  if (session_->client().affected_rows(session_->handle()) == 0)
    throw quorbel::Error("Update failed: the row was not found on the server");

  for (std::size_t i : changed)
    rows_.front()[i] = pending_[i] ? std::optional<std::string>(std::move(sent[i])) : std::nullopt;
  pending_.assign(columns_.size(), std::nullopt);
  modified_.assign(columns_.size(), false);
  editing_ = false;
  if (!byKey) readBack(changed);
}

// Without a key the next post finds the row by its values, so the row must hold what the
// server holds: an ON UPDATE stamp or a trigger may have changed it. The row read back is the one
// that either holds every value just written or keeps every other exact column, and of those the
// one that agrees with the expected values in the most columns. When none does, or two different
// rows agree equally, the values stay as posted: a next post that then matches no row raises
// rather than writing another row.
void Query::readBack(const std::vector<std::size_t>& changed) {
  const Column& target = columns_[changed.front()];
  const auto& expected = rows_.front();
  std::vector<std::size_t> selected;
  std::string written, kept, score;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    if (c.orgTable != target.orgTable || c.db != target.db || c.orgName.empty()) continue;
    selected.push_back(i);
    if (!comparesExactly(c.type, c.flags)) continue;
    const std::string test = identifier(c.orgName) + " <=> " + literal(c, expected[i]);
    const bool isWritten = std::find(changed.begin(), changed.end(), i) != changed.end();
    std::string& group = isWritten ? written : kept;
    group += (group.empty() ? "(" : " AND ") + test;
    score += (score.empty() ? "(" : " + (") + test + ")";
  }
  std::string condition;
  for (const std::string* group : {&written, &kept})
    if (!group->empty()) condition += (condition.empty() ? "" : " OR ") + *group + ")";

  std::string sql = "SELECT ";
  for (std::size_t i : selected) sql += identifier(columns_[i].orgName) + ", ";
  sql += score + " FROM " + tableName(target.db, target.orgTable) + " WHERE " + condition + " ORDER BY " +
         std::to_string(selected.size() + 1) + " DESC LIMIT 2";
  session_->send(sql);

  const Client& client = session_->client();
  MYSQL_RES* stored = client.store_result(session_->handle());
  if (stored == nullptr) session_->raiseLastError();
  const auto release = [&client](MYSQL_RES* r) { client.free_result(r); };
  const std::unique_ptr<MYSQL_RES, decltype(release)> result(stored, release);
  const auto rows = readRows(client, stored, static_cast<unsigned>(selected.size() + 1));
  if (rows.empty() || (rows.size() == 2 && rows[0].back() == rows[1].back() && rows[0] != rows[1])) return;
  for (std::size_t n = 0; n < selected.size(); ++n) rows_.front()[selected[n]] = rows.front()[n];
}

const Query::Column& Query::column(std::size_t index) const {
  if (!open() || index >= columns_.size()) throw quorbel::Error("The field no longer belongs to an open query");
  return columns_[index];
}

const std::optional<std::string>& Query::value(std::size_t index) const {
  static const std::optional<std::string> none;
  column(index);
  if (editing_ && modified_[index]) return pending_[index];
  return rows_.empty() ? none : rows_.front()[index];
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

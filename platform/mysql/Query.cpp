#include "platform/mysql/Query.h"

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
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31) return std::nullopt;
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

Query::Query(Connection& connection) : connection_(connection) { connection_.attach(this); }

Query::~Query() {
  Close();
  if (!connection_gone_) connection_.detach(this);
}

void Query::setSQL(std::string text) {
  Close();
  sql_ = std::move(text);
}

void Query::Open() {
  if (connection_gone_ || !connection_.Connected()) throw Error("Not connected");
  Close();
  const Client& client = connection_.client();
  MYSQL* handle = connection_.handle();
  const std::string utf8 = toUtf8(sql_);
  if (client.real_query(handle, utf8.data(), utf8.size()) != 0) connection_.raiseLastError();
  MYSQL_RES* stored = client.store_result(handle);
  if (stored == nullptr) {
    if (client.field_count(handle) != 0) connection_.raiseLastError();
    throw Error("The statement returned no result to open");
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

  std::vector<std::vector<std::optional<std::string>>> rows;
  rows.reserve(static_cast<std::size_t>(client.num_rows(stored)));
  while (MYSQL_ROW row = client.fetch_row(stored)) {
    const unsigned long* lengths = client.fetch_lengths(stored);
    auto& values = rows.emplace_back(count);
    for (unsigned i = 0; i < count; ++i)
      if (row[i] != nullptr) values[i].emplace(row[i], lengths[i]);
  }

  columns_ = std::move(columns);
  rows_ = std::move(rows);
  pending_.assign(count, std::nullopt);
  modified_.assign(count, false);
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

std::int32_t Query::RecordCount() const { return static_cast<std::int32_t>(rows_.size()); }

Query::Field Query::FieldByName(const std::string& name) {
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (equalsIgnoringAsciiCase(columns_[i].name, name)) return Field(*this, i);
  throw Error("Field '" + name + "' not found");
}

void Query::Edit() {
  if (!active_ || rows_.empty()) throw Error("Cannot edit: the query has no current row");
  editing_ = true;
}

void Query::Post() {
  if (!editing_) throw Error("Dataset not in edit mode");
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < modified_.size(); ++i)
    if (modified_[i]) changed.push_back(i);
  if (changed.empty()) {
    editing_ = false;
    return;
  }
  if (connection_gone_ || !connection_.Connected()) throw Error("Not connected");

  const Column& target = columns_[changed.front()];
  for (std::size_t i : changed) {
    const Column& c = columns_[i];
    if (c.orgTable.empty() || c.orgName.empty())
      throw Error("Field '" + c.name + "' is not a table column and cannot be updated");
    if (c.orgTable != target.orgTable || c.db != target.db)
      throw Error("Fields of more than one table cannot be updated together");
  }
  const auto ofTarget = [&target](const Column& c) {
    return c.orgTable == target.orgTable && c.db == target.db && !c.orgName.empty();
  };

  std::string sql = "UPDATE ";
  if (!target.db.empty()) sql += identifier(target.db) + ".";
  sql += identifier(target.orgTable) + " SET ";
  for (std::size_t n = 0; n < changed.size(); ++n) {
    const std::size_t i = changed[n];
    if (n > 0) sql += ", ";
    sql += identifier(columns_[i].orgName) + "=" +
           (pending_[i] ? connection_.quote(*pending_[i]) : std::string("NULL"));
  }

  const auto& original = rows_.front();
  bool byKey = false;
  for (const Column& c : columns_)
    if (ofTarget(c) && (c.flags & PRI_KEY_FLAG) != 0) byKey = true;
  std::string where;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    if (!ofTarget(c) || (byKey && (c.flags & PRI_KEY_FLAG) == 0)) continue;
    where += where.empty() ? " WHERE " : " AND ";
    // Without a key, NULLs must match too, and identical rows are told apart only by LIMIT.
    where += identifier(c.orgName) + (byKey ? "=" : " <=> ") + literal(c, original[i]);
  }
  sql += where;
  if (!byKey) sql += " LIMIT 1";

  // The statement is sent as built: original values are already in the session's encoding.
  const Client& client = connection_.client();
  MYSQL* handle = connection_.handle();
  if (client.real_query(handle, sql.data(), sql.size()) != 0) connection_.raiseLastError();
  if (client.affected_rows(handle) == 0) throw Error("Update failed: the row was not found on the server");

  for (std::size_t i : changed) rows_.front()[i] = std::move(pending_[i]);
  pending_.assign(columns_.size(), std::nullopt);
  modified_.assign(columns_.size(), false);
  editing_ = false;
}

const Query::Column& Query::column(std::size_t index) const {
  if (index >= columns_.size()) throw Error("The field no longer belongs to an open query");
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
  if (!editing_) throw Error("Dataset not in edit mode (field '" + c.name + "')");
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
  std::string escaped(v->size() * 2 + 1, '\0');
  const unsigned long length = connection_.client().real_escape_string(connection_.handle(), escaped.data(),
                                                                        v->data(), v->size());
  if (length == static_cast<unsigned long>(-1)) connection_.raiseLastError();
  escaped.resize(length);
  return "'" + escaped + "'";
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
  if (!parsed) throw Error("Field '" + c.name + "': '" + *v + "' is not a valid date and time");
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
  throw Error("Field '" + c.name + "': '" + *v + "' is not a valid integer");
}

void Query::Field::SetAsInteger(std::int32_t value) { query_->assign(index_, std::to_string(value)); }

}  // namespace quorbel::mysql

/*
 * Opens sessions to the MariaDB test server through the client library, gives each fixture a
 * database of its own and clears databases that ended runs of this machine left behind. Names are
 * built as prefix, machine tag, process id and a per-process counter; pidOfOurDatabase reads the
 * pid back so dropDatabasesOfEndedRuns can check whether that process still exists. MariaDbSession
 * wraps one MYSQL handle and turns each failed call into a Failure with the client's error number.
 * The fixture keeps one session, switched into its new database at the end of construction.
 */
#include "support/MariaDbFixture.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

constexpr unsigned kPort = 3306;

std::string fromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : fallback;
}

constexpr const char* kPrefix = "quorbel_t_";

// Other machines may share the test server, and their process ids mean nothing here: the names
// carry a short hash of what tells this machine's processes apart, its machine id (or, without
// one, its host name) and the process-id namespace.
std::string machineTag() {
  std::string identity;
  // Only the first line of the machine id is read; a missing or empty file leaves identity empty,
  // which selects the host name instead.
  if (std::ifstream file("/etc/machine-id"); file) std::getline(file, identity);
  if (identity.empty()) {
    char host[256] = {};
    // Passing the size minus one into a zeroed buffer keeps the name terminated even when
    // gethostname truncates it.
    gethostname(host, sizeof host - 1);
    identity = host;
  }
  char ns[128] = {};
  // readlink does not terminate its output, hence the zeroed buffer and size minus one; the link
  // text names the pid namespace, so two namespaces on one machine, whose pids may coincide, get
  // different tags.
  if (readlink("/proc/self/ns/pid", ns, sizeof ns - 1) > 0) identity += ns;
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : identity) hash = (hash ^ c) * 16777619u;
  char text[9];
  // Eight hex digits plus the terminator fill text exactly, e.g. a hash of 0x1a2b3c prints as
  // "001a2b3c".
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

const std::string& thisMachine() {
  // A function-local static: the tag is computed on the first call and reused for the rest of the
  // process.
  static const std::string tag = machineTag();
  return tag;
}

std::string uniqueDatabaseName() {
  // The counter tells apart several fixtures of one process, e.g. quorbel_t_<tag>_4242_1 and then
  // quorbel_t_<tag>_4242_2; being atomic, it stays distinct across threads.
  static std::atomic<unsigned> counter{0};
  return kPrefix + thisMachine() + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// The pid in a name of this machine's databases, or 0 for any other name.
long pidOfOurDatabase(const std::string& name) {
  const std::string ours = kPrefix + thisMachine() + "_";
  // Names without this machine's prefix give 0, so other machines' databases are never dropped
  // here.
  if (name.compare(0, ours.size(), ours) != 0) return 0;
  const char* start = name.c_str() + ours.size();
  char* end = nullptr;
  const long pid = std::strtol(start, &end, 10);
  // At least one digit followed by '_' is required: prefix + "4242_3" gives 4242, while prefix +
  // "abc_1" makes strtol read nothing and gives 0.
  return end != start && *end == '_' ? pid : 0;
}

}  // namespace

MariaDbSession::MariaDbSession(const std::string& host, const std::string& user, const std::string& password,
                               const std::string& database, unsigned port)
    : handle_(mysql_init(nullptr)) {
  if (handle_ == nullptr) throw std::runtime_error("mysql_init failed");
  // TCP is forced, so the connection always goes to the given host and port.
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  const unsigned int timeout = 10;
  mysql_options(handle_, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(handle_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(handle_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // An empty database name connects with no default database; CLIENT_FOUND_ROWS makes UPDATE
  // report matched rows rather than changed ones.
  if (mysql_real_connect(handle_, host.c_str(), user.c_str(), password.c_str(),
                         database.empty() ? nullptr : database.c_str(), port, nullptr, CLIENT_FOUND_ROWS) == nullptr) {
    // The error is read before mysql_close frees the handle; the handle must be closed here
    // because a constructor that throws runs no destructor.
    Failure failure(mysql_errno(handle_), mysql_error(handle_));
    mysql_close(handle_);
    throw failure;
  }
}

MariaDbSession::~MariaDbSession() { mysql_close(handle_); }

void MariaDbSession::raise(const std::string& sql) const {
  // The statement is appended to the server's text, so a failing test shows which SQL failed.
  throw Failure(mysql_errno(handle_), std::string(mysql_error(handle_)) + "\n  in: " + sql);
}

void MariaDbSession::execute(const std::string& sql) {
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) raise(sql);
  // A statement that produces columns must have its result fetched and freed, or the next query on
  // this handle fails as out of sync.
  if (mysql_field_count(handle_) != 0) {
    MYSQL_RES* result = mysql_store_result(handle_);
    if (result == nullptr) raise(sql);
    mysql_free_result(result);
  }
}

MariaDbRows MariaDbSession::select(const std::string& sql) {
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) raise(sql);
  MYSQL_RES* result = mysql_store_result(handle_);
  // A null result when fields were expected is a fetch error; with no fields the statement was no
  // query at all, e.g. an INSERT passed to select.
  if (result == nullptr) {
    if (mysql_field_count(handle_) != 0) raise(sql);
    throw std::runtime_error("The statement returned no rows: " + sql);
  }
  const unsigned count = mysql_num_fields(result);
  MariaDbRows rows;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    auto& values = rows.emplace_back(count);
    // SQL NULL stays an empty optional; the lengths let values keep embedded zero bytes.
    for (unsigned i = 0; i < count; ++i)
      if (row[i] != nullptr) values[i].emplace(row[i], lengths[i]);
  }
  mysql_free_result(result);
  return rows;
}

std::string MariaDbSession::value(const std::string& sql) {
  const MariaDbRows rows = select(sql);
  return rows.empty() || rows[0].empty() ? "NULL" : rows[0][0].value_or("NULL");
}

MariaDbSession::Failure MariaDbSession::failure(const std::string& sql) {
  // Success is the unexpected case here: any result is freed, keeping the handle usable, before
  // throwing.
  if (mysql_real_query(handle_, sql.data(), sql.size()) == 0) {
    if (MYSQL_RES* result = mysql_store_result(handle_)) mysql_free_result(result);
    throw std::runtime_error("it did not fail: " + sql);
  }
  return Failure(mysql_errno(handle_), mysql_error(handle_));
}

void MariaDbSession::use(const std::string& database) {
  if (mysql_select_db(handle_, database.c_str()) != 0) raise("USE " + database);
}

MariaDbFixture::MariaDbFixture() {
  // Each variable, when set, replaces the default from MariaDbSettings; a variable set to an empty
  // string replaces it too.
  settings_.host = fromEnvironment("QUORBEL_TEST_MYSQL_HOST", settings_.host);
  settings_.user = fromEnvironment("QUORBEL_TEST_MYSQL_USER", settings_.user);
  settings_.password = fromEnvironment("QUORBEL_TEST_MYSQL_PASSWORD", settings_.password);
  try {
    // No database is named yet: the session connects without one so that it can create its own.
    session_ = std::make_unique<MariaDbSession>(settings_.host, settings_.user, settings_.password);
  } catch (const MariaDbSession::Failure& failure) {
    throw std::runtime_error("The MariaDB test server on " + settings_.host + ":" + std::to_string(kPort) +
                             " does not accept user '" + settings_.user + "' (" + failure.what() +
                             "). Start it with: scripts/mariadb.sh start");
  }
  // Runs on every construction, so leftovers of crashed runs of this machine are removed before a
  // new database is made.
  dropDatabasesOfEndedRuns();
  database_ = uniqueDatabaseName();
  // Dropped first in case a database of the same name survived, e.g. one left by an earlier
  // process with the same pid in the same namespace.
  execute("DROP DATABASE IF EXISTS `" + database_ + "`");
  execute("CREATE DATABASE `" + database_ + "` CHARACTER SET utf8mb4");
  // From here on, execute and select on the fixture run in the new database.
  session_->use(database_);
}

MariaDbFixture::~MariaDbFixture() {
  try {
    execute("DROP DATABASE IF EXISTS `" + database_ + "`");
  } catch (...) {
    // A destructor must not throw; the next fixture of this machine drops what is left.
  }
}

// A test program that crashed or was killed leaves its databases behind.
void MariaDbFixture::dropDatabasesOfEndedRuns() {
  // LIKE reads '_' as a wildcard, so each literal underscore is escaped; the trailing % matches
  // any pid and counter.
  for (const auto& row : select("SHOW DATABASES LIKE 'quorbel\\_t\\_" + thisMachine() + "\\_%'")) {
    if (row.empty() || !row[0]) continue;
    const long pid = pidOfOurDatabase(*row[0]);
    // Signal 0 only checks that the process exists; only ESRCH (no such process) drops the
    // database, so EPERM for a live process of another user keeps it.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      execute("DROP DATABASE IF EXISTS `" + *row[0] + "`");
  }
}

void MariaDbFixture::lockAccounts() {
  // GET_LOCK gives 1 when granted, 0 on time-out and NULL on error, which value reports as "NULL";
  // the lock belongs to session_ and so lasts until that session closes with the fixture.
  if (session_->value("SELECT GET_LOCK('quorbel_test_accounts', 300)") != "1")
    throw std::runtime_error("The test server's lock on its accounts was not granted within 300 s");
}

void MariaDbFixture::execute(const std::string& sql) { session_->execute(sql); }

MariaDbRows MariaDbFixture::select(const std::string& sql) { return session_->select(sql); }

std::unique_ptr<MariaDbSession> MariaDbFixture::openSession() const {
  // A separate connection, so its statements, transactions and locks are independent of the
  // fixture's own session.
  return std::make_unique<MariaDbSession>(settings_.host, settings_.user, settings_.password, database_);
}

void MariaDbFixture::createPgmq() {
  std::string sql =
      "CREATE TABLE pgmq (id INT AUTO_INCREMENT PRIMARY KEY, tx_aps VARCHAR(60), tp_situacao CHAR(1), "
      "dt_inicio DATE, dt_termino DATE, dt_atualizacao DATETIME NULL";
  // Nineteen nullable INT columns are appended after the fixed ones.
  for (const char* column : {"nr_01", "nr_02_a", "nr_02_b", "nr_02_c", "nr_03_a", "nr_03_b", "nr_03_c",
                             "nr_04_a", "nr_04_b", "nr_04_c", "nr_05_a", "nr_05_b", "nr_08_a", "nr_09_a",
                             "nr_09_b", "nr_09_c", "nr_10_a", "nr_10_b", "nr_10_c"})
    sql += std::string(", ") + column + " INT NULL";
  sql += ") DEFAULT CHARSET utf8mb4";
  execute(sql);
}

DirectConnect directConnect(const std::string& host, const std::string& user, const std::string& password,
                            const std::string& database, unsigned port) {
  DirectConnect outcome;
  try {
    MariaDbSession session(host, user, password, database, port);
    // accepted is set before the query, so a CURRENT_USER() failure is caught as Failure and
    // leaves accepted true with its number and message recorded too.
    outcome.accepted = true;
    outcome.account = session.value("SELECT CURRENT_USER()");
  } catch (const MariaDbSession::Failure& failure) {
    outcome.number = failure.number;
    outcome.message = failure.what();
  }
  return outcome;
}

std::string systemMariaDbLibrary() {
  Dl_info info{};
  // dladdr names the shared object holding mysql_init; a name without '/' is no full path, so the
  // fixed fallback is returned then.
  if (dladdr(reinterpret_cast<void*>(&mysql_init), &info) != 0 && info.dli_fname != nullptr &&
      std::string(info.dli_fname).find('/') != std::string::npos)
    return info.dli_fname;
  return "/usr/lib/x86_64-linux-gnu/libmariadb.so.3";
}

#include <gtest/gtest.h>

#include <errmsg.h>
#include <mysqld_error.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/mysql/Connection.h"
#include "platform/mysql/Query.h"
#include "support/ErrorOf.h"
#include "support/Eventually.h"
#include "support/Loopback.h"
#include "support/MariaDbFixture.h"
#include "support/TempFolder.h"
#include "support/WatchedCalls.h"

using quorbel::DateTimeParts;
using quorbel::encodeDateTime;
using quorbel::mysql::Connection;
using quorbel::mysql::Query;
using ClientError = quorbel::mysql::Error;

namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

class MySqlTest : public ::testing::Test {
 protected:
  MariaDbFixture db;
  TempFolder folder;
  // The program loads the client by this name from its own folder.
  const std::string library = folder.makeSymlink("libmariadb.so", systemMariaDbLibrary());

  void configure(Connection& connection) const {
    connection.LibraryLocation = library;
    connection.HostName = db.settings().host;
    connection.User = db.settings().user;
    connection.Password = db.settings().password;
    connection.Database = db.database();
  }

  std::unique_ptr<Connection> connect() const {
    auto connection = std::make_unique<Connection>();
    configure(*connection);
    connection->Connect();
    return connection;
  }

  // The first row's column `v` of a statement run through the layer under test.
  static std::optional<std::string> scalar(Connection& connection, const std::string& sql) {
    Query query(connection);
    query.setSQL(sql);
    query.Open();
    if (query.RecordCount() == 0) return std::nullopt;
    auto field = query.FieldByName("v");
    return field.IsNull() ? std::nullopt : std::optional<std::string>(field.AsString());
  }

  // A session over TCP shows its client's port after the host, whatever name the server gives the
  // host; a session over the local socket shows none.
  static void expectTcp(Connection& connection) {
    const std::string host =
        scalar(connection, "SELECT HOST AS v FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()")
            .value_or("");
    EXPECT_TRUE(std::regex_match(host, std::regex(".+:[0-9]+"))) << "not a TCP session: " << host;
  }

  std::string serverValue(const std::string& sql) {
    const Rows rows = db.select(sql);
    if (rows.size() != 1 || rows[0].size() != 1 || !rows[0][0]) throw std::runtime_error("not one value: " + sql);
    return *rows[0][0];
  }

  // Three indicator rows, with ids 1 to 3.
  void fillPgmq() {
    db.createPgmq();
    db.execute(
        "INSERT INTO pgmq (id, tx_aps, tp_situacao, dt_inicio, dt_termino, dt_atualizacao, nr_01, nr_02_a) VALUES "
        "(1, 'Norte', 'A', '2024-01-01', '2024-01-31', NULL, 10, NULL),"
        "(2, 'Sul', 'A', '2024-02-01', '2024-02-29', '2024-03-01 08:00:00', 20, 21),"
        "(3, 'Leste', 'F', '2024-03-01', '2024-03-31', NULL, 30, NULL)");
  }
};

TEST_F(MySqlTest, ConnectIsIdempotentAndDisconnectClosesEveryQuery) {
  auto connection = connect();
  ASSERT_TRUE(connection->Connected());
  const auto session = scalar(*connection, "SELECT CONNECTION_ID() AS v");
  connection->Connect();
  EXPECT_EQ(scalar(*connection, "SELECT CONNECTION_ID() AS v"), session) << "a second Connect opened a new session";

  Query first(*connection), second(*connection);
  first.setSQL("SELECT 1 AS v");
  second.setSQL("SELECT 2 AS v");
  first.Open();
  second.Open();
  ASSERT_TRUE(first.Active() && second.Active());

  connection->Disconnect();
  EXPECT_FALSE(connection->Connected());
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(errorOf([&] { first.Open(); }), "Not connected");
  EXPECT_EQ(errorOf([&] { connection->quote("x"); }), "Not connected");
  EXPECT_TRUE(db.select("SELECT ID FROM information_schema.PROCESSLIST WHERE ID = " + *session).empty())
      << "the session is still open on the server";

  connection->Connect();
  EXPECT_FALSE(second.Active()) << "a query closed by the disconnect came back with the new session";
  EXPECT_EQ(second.RecordCount(), 0);
  first.Open();
  EXPECT_EQ(first.FieldByName("v").AsInteger(), 1);

  // A query that outlives its connection must neither crash nor pretend to work.
  connection.reset();
  EXPECT_FALSE(first.Active());
  EXPECT_EQ(errorOf([&] { first.Open(); }), "Not connected");
}

TEST_F(MySqlTest, SessionIsTcpUtf8AutoCommitAndCountsFoundRows) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Connection connection;
    configure(connection);
    connection.HostName = host;
    connection.Connect();
    expectTcp(connection);
    for (const char* variable : {"character_set_client", "character_set_connection", "character_set_results"}) {
      const auto charset = scalar(connection, std::string("SELECT @@") + variable + " AS v");
      EXPECT_TRUE(charset == "utf8" || charset == "utf8mb3") << variable << " is " << charset.value_or("NULL");
    }
    EXPECT_EQ(scalar(connection, "SELECT @@autocommit AS v"), "1");
  }
}

TEST_F(MySqlTest, EmptyHostAndDatabaseAreLeftToTheClient) {
  Connection connection;
  configure(connection);
  connection.HostName = "";
  connection.Database = "";
  connection.Connect();
  EXPECT_EQ(scalar(connection, "SELECT DATABASE() AS v"), std::nullopt);
  expectTcp(connection);
}

// The client library takes an empty user as the login's name; whether the server then accepts
// the session depends on its accounts, so the library itself is asked first.
TEST_F(MySqlTest, EmptyUserIsTakenAsTheClientLibraryTakesIt) {
  db.lockAccounts();
  const DirectConnect direct = directConnect(db.settings().host, "", db.settings().password, db.database());
  Connection connection;
  configure(connection);
  connection.User = "";
  if (direct.accepted) {
    connection.Connect();
    EXPECT_EQ(scalar(connection, "SELECT CURRENT_USER() AS v"), direct.account);
  } else {
    const auto error = raised<ClientError>([&] { connection.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), direct.number);
    EXPECT_EQ(std::string(error->what()), direct.message);
    EXPECT_FALSE(connection.Connected());
  }
}

TEST_F(MySqlTest, ConnectFailuresRaiseTheClientErrorAndLeaveNoSession) {
  const unsigned port = static_cast<unsigned>(freeLoopbackPort());
  struct Case {
    const char* name;
    void (*spoil)(Connection&, unsigned port);
    unsigned number;
  };
  const Case cases[] = {
      {"wrong password", [](Connection& c, unsigned) { c.Password = "Secr3t-Wr0ng"; }, ER_ACCESS_DENIED_ERROR},
      {"empty password", [](Connection& c, unsigned) { c.Password = ""; }, ER_ACCESS_DENIED_ERROR},
      {"closed port", [](Connection& c, unsigned p) { c.Port = p; }, CR_CONNECTION_ERROR},
      {"unknown database", [](Connection& c, unsigned) { c.Database = "quorbel_no_such_db"; }, ER_BAD_DB_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection;
    configure(connection);
    c.spoil(connection, port);
    const auto error = raised<ClientError>([&] { connection.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), c.number) << error->what();
    // The message is the client library's own, as it gives it for the same connect.
    const DirectConnect direct = directConnect(connection.HostName, connection.User, connection.Password,
                                               connection.Database, connection.Port ? connection.Port : 3306);
    EXPECT_EQ(std::string(error->what()), direct.message);
    EXPECT_EQ(std::string(error->what()).find("Secr3t-Wr0ng"), std::string::npos) << "the password is in the message";
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(errorOf([&] { connection.execute("SELECT 1"); }), "Not connected");

    // Nothing of the failed attempt stays in the way of a good one.
    configure(connection);
    connection.Port = 0;
    connection.Connect();
    EXPECT_EQ(scalar(connection, "SELECT 7 AS v"), "7");
  }
}

TEST_F(MySqlTest, LibraryIsLoadedFromExactlyTheGivenPath) {
  // The real library sits in the folder under its versioned name, so any fallback to another
  // name or to the loader's search path would find it.
  folder.makeSymlink("libmariadb.so.3", systemMariaDbLibrary());
  struct Case {
    std::string path;
    std::string detail;
  };
  const Case cases[] = {
      {folder.file("missing/libmariadb.so"), "No such file"},
      {folder.file("libmysqlclient.so"), "No such file"},
      {folder.writeFile("notalibrary.so", "this is not an ELF file\n"), "notalibrary.so"},
      {"libmariadb.so.3", "not a full path"},
      {"/lib/x86_64-linux-gnu/libm.so.6", "mysql_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Connection connection;
    configure(connection);
    connection.LibraryLocation = c.path;
    const std::string message = errorOf([&] { connection.Connect(); });
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << message;
    EXPECT_FALSE(connection.Connected());
  }
}

TEST_F(MySqlTest, OpenKeepsEveryRowAndFindsFieldsWithoutRegardToCase) {
  fillPgmq();
  auto connection = connect();
  Query query(*connection);
  query.setSQL("SELECT * FROM pgmq ORDER BY id DESC");
  query.Open();
  EXPECT_EQ(query.RecordCount(), 3);
  // The current row is the first one.
  EXPECT_EQ(query.FieldByName("id").AsInteger(), 3);
  EXPECT_EQ(query.FieldByName("TX_APS").AsString(), "Leste");
  EXPECT_EQ(query.FieldByName("Tx_Aps").name(), "tx_aps");
  EXPECT_TRUE(query.FieldByName("nr_02_a").IsNull());
  EXPECT_EQ(query.FieldByName("nr_02_a").AsInteger(), 0);
  EXPECT_EQ(errorOf([&] { query.FieldByName("nope"); }), "Field 'nope' not found");
  EXPECT_EQ(errorOf([&] { query.FieldByName("NR_99"); }), "Field 'NR_99' not found");
  EXPECT_EQ(errorOf([&] { query.FieldByName("tx_aps").AsDateTime(); }),
            "Field 'tx_aps': 'Leste' is not a valid date and time");
  EXPECT_EQ(errorOf([&] { query.FieldByName("tx_aps").AsInteger(); }), "Field 'tx_aps': 'Leste' is not a valid integer");

  query.setSQL("SELECT id, COUNT(*) AS total, SUM(nr_01) AS soma, AVG(nr_01) AS media FROM pgmq");
  query.Open();
  EXPECT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName("total").AsInteger(), 3);
  EXPECT_EQ(query.FieldByName("soma").AsInteger(), 60);
  EXPECT_EQ(query.FieldByName("media").AsInteger(), 20);

  query.setSQL("SELECT * FROM pgmq WHERE id > 100");
  query.Open();
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(query.RecordCount(), 0);
  EXPECT_TRUE(query.FieldByName("tx_aps").IsNull());
  EXPECT_FALSE(errorOf([&] { query.Edit(); }).empty());

  query.setSQL("SELECT * FROM no_such_table");
  const auto missing = raised<ClientError>([&] { query.Open(); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->number(), static_cast<unsigned>(ER_NO_SUCH_TABLE)) << missing->what();
  EXPECT_FALSE(query.Active());
}

struct DateCase {
  const char* column;
  int id;
  std::optional<DateTimeParts> expected;  // nullopt: day zero
  const char* error = nullptr;            // instead of a value
};

class MySqlDateTest : public MySqlTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(MySqlDateTest, AsDateTimeReadsTheServerText) {
  db.execute("SET SESSION sql_mode = ''");  // lets the zero date in
  // A period kept as text may hold a date that no calendar has.
  db.execute(
      "CREATE TABLE d (id INT PRIMARY KEY, d DATE NULL, dt DATETIME NULL, dt6 DATETIME(6) NULL, "
      "dt_inicio VARCHAR(30) NULL)");
  db.execute(
      "INSERT INTO d VALUES (1, '2024-03-05', '2024-03-05 13:14:15', '1999-12-31 23:59:58.123456', '2024-02-29'),"
      "(2, NULL, NULL, NULL, '2025-02-31'), "
      "(3, '0000-00-00', '0000-00-00 00:00:00', '0000-00-00 00:00:00.000000', '2025-04-31'),"
      "(4, '1899-12-30', '1850-06-15 06:00:00', '2100-02-28 00:00:00.999000', '2023-02-29'),"
      "(5, NULL, NULL, NULL, '2000-02-29 23:59:59'), (6, NULL, NULL, NULL, '1900-02-29')");
  auto connection = connect();
  Query query(*connection);
  const DateCase& c = GetParam();
  query.setSQL(std::string("SELECT ") + c.column + " FROM d WHERE id = " + std::to_string(c.id));
  query.Open();
  if (c.error) {
    EXPECT_EQ(errorOf([&] { query.FieldByName(c.column).AsDateTime(); }), c.error);
    return;
  }
  const double expected = c.expected ? encodeDateTime(*c.expected) : 0.0;
  EXPECT_DOUBLE_EQ(query.FieldByName(c.column).AsDateTime(), expected)
      << "server text: " << query.FieldByName(c.column).AsString();
}

INSTANTIATE_TEST_SUITE_P(
    Values, MySqlDateTest,
    ::testing::Values(DateCase{"d", 1, DateTimeParts{2024, 3, 5}},
                      DateCase{"dt", 1, DateTimeParts{2024, 3, 5, 13, 14, 15}},
                      DateCase{"dt6", 1, DateTimeParts{1999, 12, 31, 23, 59, 58, 123}},
                      DateCase{"d", 2, std::nullopt}, DateCase{"dt", 2, std::nullopt},
                      DateCase{"d", 3, std::nullopt}, DateCase{"dt", 3, std::nullopt},
                      DateCase{"dt6", 3, std::nullopt}, DateCase{"d", 4, std::nullopt},
                      DateCase{"dt", 4, DateTimeParts{1850, 6, 15, 6}},
                      DateCase{"dt6", 4, DateTimeParts{2100, 2, 28, 0, 0, 0, 999}},
                      DateCase{"dt_inicio", 1, DateTimeParts{2024, 2, 29}},
                      DateCase{"dt_inicio", 2, std::nullopt, "Field 'dt_inicio': '2025-02-31' is not a valid date and time"},
                      DateCase{"dt_inicio", 3, std::nullopt, "Field 'dt_inicio': '2025-04-31' is not a valid date and time"},
                      DateCase{"dt_inicio", 4, std::nullopt, "Field 'dt_inicio': '2023-02-29' is not a valid date and time"},
                      DateCase{"dt_inicio", 5, DateTimeParts{2000, 2, 29, 23, 59, 59}},
                      DateCase{"dt_inicio", 6, std::nullopt, "Field 'dt_inicio': '1900-02-29' is not a valid date and time"}),
    [](const auto& param) { return std::string(param.param.column) + "_row" + std::to_string(param.param.id); });

TEST_F(MySqlTest, PostUpdatesOnlyTheCurrentRowAndOnlyTheFieldsSet) {
  fillPgmq();
  const Rows before = db.select("SELECT * FROM pgmq ORDER BY id");
  auto connection = connect();
  Query query(*connection);
  query.setSQL("SELECT * FROM pgmq WHERE id = 2");
  query.Open();

  // Another writer changes a column this query read; posting must not put the old value back.
  db.execute("UPDATE pgmq SET tx_aps = 'Sul (outro)' WHERE id = 2");

  EXPECT_EQ(errorOf([&] { query.FieldByName("nr_01").SetAsInteger(1); }).rfind("Dataset not in edit mode", 0), 0u);
  query.Edit();
  ASSERT_TRUE(query.Editing());
  query.FieldByName("nr_01").SetAsInteger(-7);
  query.FieldByName("NR_10_C").SetAsInteger(2147483647);
  query.FieldByName("dt_atualizacao").SetAsDateTime(encodeDateTime({2024, 4, 5, 10, 11, 12, 345}));
  query.FieldByName("dt_termino").SetAsDateTime(encodeDateTime({2024, 4, 30, 18, 30, 0}));
  EXPECT_EQ(query.FieldByName("nr_01").AsInteger(), -7);
  query.Post();
  EXPECT_FALSE(query.Editing());
  EXPECT_EQ(query.FieldByName("nr_01").AsInteger(), -7);
  EXPECT_EQ(query.FieldByName("dt_termino").AsString(), "2024-04-30");
  EXPECT_EQ(query.FieldByName("dt_atualizacao").AsString(), "2024-04-05 10:11:12");

  Rows expected = before;
  expected[1][1] = "Sul (outro)";
  expected[1][4] = "2024-04-30";
  expected[1][5] = "2024-04-05 10:11:12";
  expected[1][6] = "-7";
  expected[1][24] = "2147483647";
  EXPECT_EQ(db.select("SELECT * FROM pgmq ORDER BY id"), expected);

  // Later posts start from the values of the earlier ones; an unchanged value still counts as found.
  for (int value : {8, 8, 9}) {
    query.Edit();
    query.FieldByName("nr_01").SetAsInteger(value);
    query.Post();
    EXPECT_EQ(serverValue("SELECT nr_01 FROM pgmq WHERE id = 2"), std::to_string(value));
  }
  EXPECT_EQ(serverValue("SELECT COUNT(*) FROM pgmq WHERE nr_01 IN (8, 9)"), "1");

  // Edit and Post with nothing set writes nothing.
  db.execute("DELETE FROM pgmq WHERE id = 2");
  query.Edit();
  query.Post();
  EXPECT_FALSE(query.Editing());
}

// Post after post the query finds its row again and changes it alone, whatever the table's key;
// where it cannot tell its row from another, the post raises and writes nothing.
TEST_F(MySqlTest, PostFindsItsRowPostAfterPost) {
  static constexpr const char* kNotToldApart =
      "Update failed: the row cannot be told apart from another row of the table";
  // Every update of a row counts in versao, and leaves the count before it in anterior.
  static constexpr const char* kCountUpdates =
      "CREATE TRIGGER k_versao BEFORE UPDATE ON k FOR EACH ROW SET NEW.anterior = OLD.versao, "
      "NEW.versao = OLD.versao + 1";
  struct Current {
    const char* column;
    const char* onServer;  // the column of the changed row, read on the server
  };
  struct Case {
    const char* name;
    std::vector<std::string> setup;  // creates and fills the table k
    const char* select;
    const char* otherWriter;  // after the open, before the posts
    std::vector<std::vector<std::pair<const char*, int>>> posts;
    const char* check;
    Rows expected;
    std::optional<Current> current;  // a column whose value the query must hold as the server does
    const char* lastPostError = nullptr;
  };
  const Case cases[] = {
      {"no key: NULLs, exact duplicates, a quoted name",
       {"CREATE TABLE k (a INT NULL, b VARCHAR(10) NULL, c INT NULL, `we``ird` VARCHAR(5) NULL)",
        "INSERT INTO k VALUES (1, NULL, 5, 'q''`'), (1, NULL, 5, 'q''`'), (2, 'x', 5, NULL)"},
       "SELECT * FROM k WHERE a = 1",
       nullptr,
       {{{"c", 9}}, {{"c", 10}, {"we`ird", 42}}},
       "SELECT a, c, `we``ird` FROM k ORDER BY a, c",
       {{"1", "5", "q'`"}, {"1", "10", "42"}, {"2", "5", std::nullopt}},
       std::nullopt},
      {"no key: an approximate number and a bit field",
       {"CREATE TABLE k (tx VARCHAR(10), f FLOAT, b BIT(3), n INT)",
        "INSERT INTO k VALUES ('a', 0.1, b'101', 0), ('b', 0.1, b'101', 0)"},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}, {{"n", 2}}},
       "SELECT tx, n, b + 0 FROM k ORDER BY tx",
       {{"a", "2", "5"}, {"b", "0", "5"}},
       std::nullopt},
      {"no key: columns the server stamps on every update",
       {"CREATE TABLE k (tx VARCHAR(10), n INT, f FLOAT, "
        "t TIMESTAMP NOT NULL DEFAULT '2001-01-01 00:00:00' ON UPDATE CURRENT_TIMESTAMP, "
        "dt DATETIME(6) NULL ON UPDATE CURRENT_TIMESTAMP(6))",
        "INSERT INTO k VALUES ('a', 0, 0.1, '2001-01-01', '2001-01-01'), ('b', 0, 0.1, '2001-01-01', '2001-01-01')"},
       "SELECT * FROM k WHERE tx = 'a'",
       // Another writer's change of a column left out of the match stamps the row anew.
       "UPDATE k SET f = 0.5 WHERE tx = 'a'",
       {{{"n", 1}}, {{"n", 2}}, {{"n", 3}}},
       "SELECT tx, n, t > '2001-01-01', dt > '2001-01-01' FROM k ORDER BY tx",
       {{"a", "3", "1", "1"}, {"b", "0", "0", "0"}},
       Current{"dt", "SELECT dt FROM k WHERE tx = 'a'"}},
      {"no key: a trigger changes a written column",
       {"CREATE TABLE k (tx VARCHAR(10), n INT, m INT)", "INSERT INTO k VALUES ('a', 0, 0), ('b', 0, 0)",
        "CREATE TRIGGER k_n BEFORE UPDATE ON k FOR EACH ROW "
        "IF NOT (NEW.n <=> OLD.n) THEN SET NEW.n = NEW.n + 100; END IF"},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}, {{"m", 5}}, {{"n", 2}, {"m", 6}}},
       "SELECT tx, n, m FROM k ORDER BY tx",
       {{"a", "102", "6"}, {"b", "0", "0"}},
       Current{"n", "SELECT n FROM k WHERE tx = 'a'"}},
      {"no key: a trigger changes another column",
       // The first row holds the value the first post writes, and must not pass for the row changed.
       {"CREATE TABLE k (tx VARCHAR(10), n INT, m INT, versao INT)",
        "INSERT INTO k VALUES ('b', 1, 7, 0), ('a', 0, 0, 0)",
        "CREATE TRIGGER k_versao BEFORE UPDATE ON k FOR EACH ROW SET NEW.versao = OLD.versao + 1"},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}, {{"n", 2}}, {{"n", 3}}},
       "SELECT tx, n, m, versao FROM k ORDER BY tx",
       {{"a", "3", "0", "3"}, {"b", "1", "7", "0"}},
       Current{"versao", "SELECT versao FROM k WHERE tx = 'a'"}},
      {"no key: a trigger keeps a written column as it was",
       // The post changes nothing the query shows; the row holds what the server kept.
       {"CREATE TABLE k (tx VARCHAR(10), n INT, m INT)", "INSERT INTO k VALUES ('a', 0, 0), ('b', 0, 0)",
        "CREATE TRIGGER k_n BEFORE UPDATE ON k FOR EACH ROW SET NEW.n = OLD.n"},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 5}}, {{"m", 7}}},
       "SELECT tx, n, m FROM k ORDER BY tx",
       {{"a", "0", "7"}, {"b", "0", "0"}},
       Current{"n", "SELECT n FROM k WHERE tx = 'a'"}},
      {"no key: another row agrees as well as the changed one",
       // The other row holds the value written and the count as it was, but it is not among the
       // query's rows, so only the changed row can be the one that is new there.
       {"CREATE TABLE k (tx VARCHAR(10), n INT, versao INT)", "INSERT INTO k VALUES ('b', 1, 0), ('a', 0, 0)",
        "CREATE TRIGGER k_versao BEFORE UPDATE ON k FOR EACH ROW SET NEW.versao = OLD.versao + 1"},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}, {{"n", 2}}},
       "SELECT tx, n, versao FROM k ORDER BY tx",
       {{"a", "2", "2"}, {"b", "1", "0"}},
       Current{"versao", "SELECT versao FROM k WHERE tx = 'a'"}},
      {"no key: two equal rows, a trigger changes two other columns",
       // After the first post the untouched row agrees with the values expected in more columns
       // than the changed one; the later posts must still go to the changed one.
       {"CREATE TABLE k (tx VARCHAR(10), n INT, m INT, versao INT, anterior INT)",
        "INSERT INTO k VALUES ('a', 0, 0, 0, NULL), ('a', 0, 0, 0, NULL), ('b', 0, 0, 0, NULL)",
        kCountUpdates},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}, {{"m", 2}}, {{"n", 3}}},
       "SELECT tx, n, m, versao, anterior FROM k ORDER BY tx, n",
       {{"a", "0", "0", "0", std::nullopt}, {"a", "3", "2", "3", "2"}, {"b", "0", "0", "0", std::nullopt}},
       Current{"versao", "SELECT versao FROM k WHERE n = 3"}},
      {"no key: the other row holds already what the first posts write",
       // After the second post the rows differ only in the columns the trigger changes.
       {"CREATE TABLE k (tx VARCHAR(10), n INT, m INT, versao INT, anterior INT)",
        "INSERT INTO k VALUES ('a', 1, 2, 0, NULL), ('a', 0, 0, 0, NULL)", kCountUpdates},
       "SELECT * FROM k WHERE tx = 'a' ORDER BY n",
       nullptr,
       {{{"n", 1}}, {{"m", 2}}, {{"n", 3}}},
       "SELECT tx, n, m, versao, anterior FROM k ORDER BY n",
       {{"a", "1", "2", "0", std::nullopt}, {"a", "3", "2", "3", "2"}},
       Current{"versao", "SELECT versao FROM k WHERE n = 3"}},
      {"no key: a post makes the row equal to another",
       // Alike in every column, either row is the one the query holds.
       {"CREATE TABLE k (tx VARCHAR(10), n INT, m INT)", "INSERT INTO k VALUES ('a', 0, 0), ('a', 0, 5)"},
       "SELECT * FROM k WHERE tx = 'a' ORDER BY m",
       nullptr,
       {{{"m", 5}}, {{"n", 7}}},
       "SELECT tx, n, m FROM k ORDER BY n",
       {{"a", "0", "5"}, {"a", "7", "5"}},
       std::nullopt},
      {"no key: a column the server computes anew for every result",
       {"CREATE TABLE k (tx VARCHAR(10), n INT)", "INSERT INTO k VALUES ('a', 0), ('a', 1), ('b', 0)"},
       "SELECT k.*, UUID() AS u FROM k WHERE tx = 'a' ORDER BY n",
       nullptr,
       {{{"n", 5}}, {{"n", 6}}},
       "SELECT tx, n FROM k ORDER BY tx, n",
       {{"a", "1"}, {"a", "6"}, {"b", "0"}},
       Current{"n", "SELECT MAX(n) FROM k"}},
      {"no key: a join shows the row twice",
       {"CREATE TABLE k (tx VARCHAR(10), n INT)", "INSERT INTO k VALUES ('a', 0), ('b', 0)",
        "CREATE TABLE o (tx VARCHAR(10), x INT)", "INSERT INTO o VALUES ('a', 1), ('a', 2), ('b', 3)"},
       "SELECT k.*, o.x FROM k JOIN o ON o.tx = k.tx ORDER BY o.x",
       nullptr,
       {{{"n", 5}}, {{"n", 6}}},
       "SELECT tx, n FROM k ORDER BY tx",
       {{"a", "6"}, {"b", "0"}},
       Current{"n", "SELECT n FROM k WHERE tx = 'a'"}},
      {"no key: rows that differ only in an approximate number",
       {"CREATE TABLE k (tx VARCHAR(10), f FLOAT, b BIT(3), n INT)",
        "INSERT INTO k VALUES ('a', 0.1, b'101', 0), ('a', 0.2, b'101', 0)"},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}},
       "SELECT n FROM k",
       {{"0"}, {"0"}},
       std::nullopt,
       kNotToldApart},
      {"no key: rows that differ only in a bit field",
       {"CREATE TABLE k (tx VARCHAR(10), f FLOAT, b BIT(3), n INT)",
        "INSERT INTO k VALUES ('a', 0.1, b'101', 0), ('a', 0.1, b'110', 0)"},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}},
       "SELECT n FROM k",
       {{"0"}, {"0"}},
       std::nullopt,
       kNotToldApart},
      {"no key: rows whose text differs only where the collation does not look",
       {"CREATE TABLE k (tx VARCHAR(10), n INT) DEFAULT CHARSET utf8mb4 COLLATE utf8mb4_general_ci",
        "INSERT INTO k VALUES ('a', 0), ('A', 0), ('a ', 0)"},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}},
       "SELECT n FROM k",
       {{"0"}, {"0"}, {"0"}},
       std::nullopt,
       kNotToldApart},
      {"no key: a row outside the query's rows holds the same selected values",
       {"CREATE TABLE k (tx VARCHAR(10), n INT)", "INSERT INTO k VALUES ('b', 0), ('a', 0)"},
       "SELECT n FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}},
       "SELECT tx, n FROM k ORDER BY tx",
       {{"a", "0"}, {"b", "0"}},
       std::nullopt,
       kNotToldApart},
      {"no key: a trigger moves the row out of the query's rows",
       // That post's values are on the server; the next post cannot know the row, nor write another.
       {"CREATE TABLE k (tx VARCHAR(10), n INT, m INT)", "INSERT INTO k VALUES ('a', 0, 0), ('a', 0, 0)",
        "CREATE TRIGGER k_tx BEFORE UPDATE ON k FOR EACH ROW IF NEW.n > 0 THEN SET NEW.tx = 'z'; END IF"},
       "SELECT * FROM k WHERE tx = 'a'",
       nullptr,
       {{{"n", 1}}, {{"m", 5}}},
       "SELECT tx, n, m FROM k ORDER BY tx",
       {{"a", "0", "0"}, {"z", "1", "0"}},
       std::nullopt,
       "Update failed: since its last update the row is no longer among the query's rows"},
      {"only a unique key of NOT NULL columns",
       {"CREATE TABLE k (code INT NOT NULL, tx VARCHAR(10), f FLOAT, n INT, UNIQUE KEY (code))",
        "INSERT INTO k VALUES (1, 'a', 0.1, 0), (2, 'a', 0.1, 0)"},
       "SELECT * FROM k WHERE code = 1",
       // Found by its key, the row is written also when another writer has changed its other columns.
       "UPDATE k SET tx = 'changed' WHERE code = 1",
       {{{"n", 1}}, {{"n", 2}}},
       "SELECT code, tx, n FROM k ORDER BY code",
       {{"1", "changed", "2"}, {"2", "a", "0"}},
       std::nullopt},
  };
  auto connection = connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.execute("DROP TABLE IF EXISTS k, o");
    for (const std::string& sql : c.setup) db.execute(sql);
    Query query(*connection);
    query.setSQL(c.select);
    query.Open();
    ASSERT_GE(query.RecordCount(), 1);
    if (c.otherWriter) db.execute(c.otherWriter);
    for (std::size_t n = 0; n < c.posts.size(); ++n) {
      query.Edit();
      for (const auto& [column, value] : c.posts[n]) query.FieldByName(column).SetAsInteger(value);
      if (c.lastPostError && n + 1 == c.posts.size()) {
        EXPECT_EQ(errorOf([&] { query.Post(); }), c.lastPostError);
        EXPECT_TRUE(query.Editing());
        continue;
      }
      try {
        query.Post();
      } catch (const std::exception& error) {
        ADD_FAILURE() << "post " << n + 1 << " raised: " << error.what();
        break;
      }
    }
    EXPECT_EQ(db.select(c.check), c.expected);
    if (c.current) {
      EXPECT_EQ(query.FieldByName(c.current->column).AsString(), serverValue(c.current->onServer));
    }
  }
}

// A row found by its key needs no statement but its UPDATE, whatever the server changes in it.
TEST_F(MySqlTest, PostByKeySendsOnlyTheUpdate) {
  const char* const tables[] = {
      "CREATE TABLE k (id INT PRIMARY KEY, tx VARCHAR(10), n INT, versao INT)",
      "CREATE TABLE k (id INT NOT NULL, tx VARCHAR(10), n INT, versao INT, UNIQUE KEY (id))",
  };
  auto connection = connect();
  // The statements this session has sent and, of them, the updates, the reading itself included.
  const auto sent = [&connection] {
    Query status(*connection);
    status.setSQL(
        "SELECT SUM(IF(VARIABLE_NAME = 'QUESTIONS', VARIABLE_VALUE, 0)) AS statements, "
        "SUM(IF(VARIABLE_NAME = 'COM_UPDATE', VARIABLE_VALUE, 0)) AS updates "
        "FROM information_schema.SESSION_STATUS");
    status.Open();
    return std::pair(status.FieldByName("statements").AsInteger(), status.FieldByName("updates").AsInteger());
  };
  const auto [first, firstUpdates] = sent();
  const auto [second, secondUpdates] = sent();
  const int perReading = second - first;
  ASSERT_EQ(secondUpdates, firstUpdates);
  for (const char* table : tables) {
    SCOPED_TRACE(table);
    db.execute("DROP TABLE IF EXISTS k");
    db.execute(table);
    db.execute("INSERT INTO k VALUES (1, 'a', 0, 0), (2, 'a', 0, 0)");
    db.execute("CREATE TRIGGER k_versao BEFORE UPDATE ON k FOR EACH ROW SET NEW.versao = OLD.versao + 1");
    Query query(*connection);
    query.setSQL("SELECT * FROM k ORDER BY id");
    query.Open();
    for (int value : {1, 2}) {
      const auto [before, updatesBefore] = sent();
      query.Edit();
      query.FieldByName("n").SetAsInteger(value);
      query.Post();
      const auto [after, updatesAfter] = sent();
      EXPECT_EQ(after - before - perReading, 1);
      EXPECT_EQ(updatesAfter - updatesBefore, 1);
    }
    EXPECT_EQ(db.select("SELECT id, n, versao FROM k ORDER BY id"), (Rows{{"1", "2", "2"}, {"2", "0", "0"}}));
  }
}

TEST_F(MySqlTest, PostOfARowThatIsGoneRaisesAndStaysInEditState) {
  fillPgmq();
  db.execute("CREATE TABLE np (a INT NULL, c INT NULL)");
  db.execute("INSERT INTO np VALUES (1, 5)");
  struct Case {
    const char* select;
    const char* otherWriter;
    const char* field;
  };
  const Case cases[] = {
      {"SELECT * FROM pgmq WHERE id = 2", "DELETE FROM pgmq WHERE id = 2", "nr_01"},
      {"SELECT * FROM np", "UPDATE np SET a = 2", "c"},
  };
  auto connection = connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    Query query(*connection);
    query.setSQL(c.select);
    query.Open();
    db.execute(c.otherWriter);
    query.Edit();
    query.FieldByName(c.field).SetAsInteger(1);
    EXPECT_EQ(errorOf([&] { query.Post(); }), "Update failed: the row was not found on the server");
    EXPECT_TRUE(query.Editing());
  }
  EXPECT_EQ(db.select("SELECT a, c FROM np"), (Rows{{"2", "5"}}));
}

TEST_F(MySqlTest, SetSqlDiscardsValuesNotPosted) {
  fillPgmq();
  auto connection = connect();
  Query query(*connection);
  query.setSQL("SELECT * FROM pgmq WHERE id = 1");
  query.Open();
  query.Edit();
  query.FieldByName("nr_01").SetAsInteger(99);
  query.setSQL("SELECT * FROM pgmq WHERE id = 1");
  EXPECT_FALSE(query.Editing());
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(errorOf([&] { query.Post(); }), "Dataset not in edit mode");
  query.Open();
  EXPECT_EQ(query.FieldByName("nr_01").AsInteger(), 10);
  query.Edit();
  query.FieldByName("nr_02_a").SetAsInteger(5);
  query.Post();
  EXPECT_EQ(db.select("SELECT nr_01, nr_02_a FROM pgmq WHERE id = 1"), (Rows{{"10", "5"}}));
}

TEST_F(MySqlTest, QuotedTextNeverLeavesTheLiteral) {
  db.execute("CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(100)) DEFAULT CHARSET utf8mb4");
  const std::vector<std::string> names = {"plain",       "O'Brien", "back\\slash", "x\\' OR 1=1 -- ", "x",
                                          "trailing\\", "''",      "\"quoted\"",   "S\xC3\xA3o Paulo"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string escaped;
    for (char ch : names[i]) escaped += (ch == '\'' || ch == '\\') ? std::string(1, '\\') + ch : std::string(1, ch);
    db.execute("INSERT INTO people VALUES (" + std::to_string(i + 1) + ", '" + escaped + "')");
  }
  auto connection = connect();
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    connection->execute(std::string("SET SESSION sql_mode = '") + mode + "'");
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(std::string(mode) + " / " + names[i]);
      Query query(*connection);
      query.setSQL("SELECT id FROM people WHERE name = " + connection->quote(names[i]));
      query.Open();
      ASSERT_EQ(query.RecordCount(), 1);
      EXPECT_EQ(query.FieldByName("id").AsInteger(), static_cast<int>(i + 1));
    }
  }

  // Windows-1252 text from the settings finds the row stored in UTF-8, in a literal and in a statement.
  const std::string saoPaulo1252 = "S\xE3o Paulo";
  EXPECT_EQ(connection->quote(saoPaulo1252), "'S\xC3\xA3o Paulo'");
  EXPECT_EQ(scalar(*connection, "SELECT id AS v FROM people WHERE name = " + connection->quote(saoPaulo1252)), "9");
  EXPECT_EQ(scalar(*connection, "SELECT name AS v FROM people WHERE name = '" + saoPaulo1252 + "'"),
            "S\xC3\xA3o Paulo");
  connection->execute("UPDATE people SET name = '" + saoPaulo1252 + "!' WHERE id = 9");
  EXPECT_EQ(serverValue("SELECT name FROM people WHERE id = 9"), "S\xC3\xA3o Paulo!");
}

// A session the server ends, or one that stays silent beyond the read time-out, is closed with the
// client's error; there is no automatic reconnection, and the next connect opens a new session.
TEST_F(MySqlTest, LostSessionRaisesTheClientErrorAndIsClosed) {
  struct Case {
    const char* name;
    bool killed;  // by the server, before the statement
    std::chrono::seconds readTimeout;
    const char* statement;
    std::set<unsigned> numbers;  // as the client may notice the loss
  };
  const Case cases[] = {
      {"ended by the server", true, Connection().ReadTimeout, "INSERT INTO t VALUES (1)",
       {CR_SERVER_LOST, CR_SERVER_GONE_ERROR, ER_CONNECTION_KILLED}},
      {"silent beyond the read time-out", false, std::chrono::seconds(1), "SELECT SLEEP(30)",
       {CR_SERVER_LOST}},
  };
  db.execute("CREATE TABLE t (id INT PRIMARY KEY)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection;
    configure(connection);
    connection.ReadTimeout = c.readTimeout;
    connection.Connect();
    const std::string session = scalar(connection, "SELECT CONNECTION_ID() AS v").value();
    if (c.killed) db.execute("KILL " + session);

    const auto error = raised<ClientError>([&] { connection.execute(c.statement); });
    ASSERT_TRUE(error);
    EXPECT_EQ(c.numbers.count(error->number()), 1u) << error->number() << ": " << error->what();
    EXPECT_FALSE(connection.Connected());
    Query query(connection);
    query.setSQL("SELECT 1 AS v");
    EXPECT_EQ(errorOf([&] { query.Open(); }), "Not connected");
    if (c.killed) {
      EXPECT_TRUE(db.select("SELECT id FROM t").empty()) << "the statement ran after all";
    } else {
      db.execute("KILL " + session);  // the server would go on with the statement the client gave up on
    }

    connection.Connect();
    query.Open();
    EXPECT_EQ(query.RecordCount(), 1);
  }
}

// The end of the program interrupts a statement that waits on the server (here for ten minutes)
// with the client's own cancel: the call returns at once (well within the end's grace, and long
// before the read time-out would end it) with the client's error, the session is closed, and the
// server gives the statement up as its client is gone.
TEST_F(MySqlTest, TheEndOfTheProgramInterruptsAStatementThatWaits) {
  WatchedCalls calls;
  Connection connection;
  configure(connection);
  connection.Calls = &calls;
  connection.Connect();
  const std::string session = scalar(connection, "SELECT CONNECTION_ID() AS v").value();
  const std::string waiting =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + session + " AND STATE = 'User sleep'";
  bool seen = false;
  bool interrupted = false;
  bool returnedInTime = false;
  std::atomic<bool> returned{false};
  std::thread ending([&] {
    seen = eventually([&] { return serverValue(waiting) == "1"; });
    interrupted = calls.interrupt();
    returnedInTime = interrupted && eventually([&] { return returned.load(); }, kInterruptedCallReturns);
    // Otherwise the statement is ended from the server, so that the test fails instead of waiting.
    if (!returnedInTime) db.execute("KILL QUERY " + session);
  });
  Query query(connection);
  query.setSQL("SELECT SLEEP(600) AS v");
  const auto error = raised<ClientError>([&] { query.Open(); });
  returned = true;
  ending.join();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(returnedInTime);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->number(), CR_SERVER_LOST) << error->what();
  EXPECT_FALSE(connection.Connected());
  const auto gone = [&] {
    return serverValue("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + session) == "0";
  };
  EXPECT_TRUE(eventually(gone)) << "the server still runs the statement";
}

}  // namespace

/*
 * Integration tests of the Firebird database and query wrapper, run against a temporary file
 * database that a fixture builds. Each FirebirdTest owns a fresh database file and an unconnected
 * Database. Its error event appends every report to events, calls an optional per-test hook and,
 * unless clearRaise is false, clears the raise flag so the failing call returns instead of
 * throwing. Tests drive Connect, Open, RecordCount and FieldByName, then check the results and the
 * recorded events. The fixture's own connection reads the monitoring tables to see the wrapper's
 * real attachment and transaction, and a few tests use an unreachable network location or a
 * missing client library instead.
 */
#include <gtest/gtest.h>

#include "support/ErrorOf.h"
#include "support/Eventually.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/Text.h"
#include "platform/firebird/Database.h"
#include "platform/firebird/Query.h"
#include "support/FirebirdFixture.h"
#include "support/Loopback.h"
#include "support/TempFolder.h"
#include "support/WatchedCalls.h"

using namespace quorbel;

namespace {

// Every failure after preparation surfaces with this message, whatever server code the report
// carries.
constexpr const char* kExecuteFailed = "Falha ao executar a sentença";
// These codes mean the link to a server failed. They are used to check that an error on a local
// file is not reported as a network error.
constexpr std::int32_t kNetworkCodes[] = {isc_network_error, isc_net_connect_err,
                                          isc_net_connect_listen_err, isc_net_read_err,
                                          isc_net_write_err, isc_lost_db_connection};

// A throw-away operator database and a connection to it whose error event is recorded.
class FirebirdTest : public ::testing::Test {
 protected:
  // The fixture's file path is used as it is, so db attaches through the embedded engine and not
  // through a server.
  FirebirdTest() {
    db.DatabaseName = fixture.path();
    // The report is recorded before the hook runs, so a hook that checks events.size() already
    // sees its own report counted. Clearing raise comes after the hook.
    db.OnError = [this](const fb::ErrorReport& report, bool& raise) {
      events.push_back(report);
      if (onEvent) onEvent(report);
      if (clearRaise) raise = false;
    };
  }

  // Service orders 1..count, one every 1/100 day from 2025-01-01, each lasting half a day.
  void addServiceOrders(int count) {
    // In dialect one :I / 100 is a fractional day, so each order is 0.01 day after the one before
    // it. Order 100 therefore starts exactly one day after the base date. Customer ids cycle
    // through 1..50.
    fixture.execute(
        "EXECUTE BLOCK AS DECLARE VARIABLE I INTEGER = 1; BEGIN WHILE (I <= " +
        std::to_string(count) +
        ") DO BEGIN INSERT INTO CAB_ATENDIMENTOS (ID_ATENDIMENTO, ID_CLIENTE, TP_SITUACAO, "
        "DT_ATENDIMENTO, DT_TERMINO) VALUES (:I, MOD(:I, 50) + 1, 'F', "
        "CAST('01/01/2025 00:00:00' AS DATE) + :I / 100, "
        "CAST('01/01/2025 12:00:00' AS DATE) + :I / 100); I = I + 1; END END");
  }

  // Opens a query on db, attaching first if needed, and reads the named field of the first row as
  // an integer.
  std::int32_t fieldOf(const std::string& sql, const std::string& field) {
    fb::Query query(db);
    query.setSQL(sql);
    query.Open();
    return query.FieldByName(field).AsInteger();
  }

  TempFolder folder;
  FirebirdFixtureDb fixture{folder.file("operadora.fdb")};
  WatchedCalls calls;  // watches db's calls once a test sets db.Calls
  fb::Database db;
  std::vector<fb::ErrorReport> events;
  std::function<void(const fb::ErrorReport&)> onEvent;
  // True by default, so failures do not throw unless a test asks for it.
  bool clearRaise = true;
};

// The report of the DatabaseError that `action` raises.
template <typename Action>
fb::ErrorReport reportOf(Action&& action) {
  // If no DatabaseError was raised, a default report comes back and the checks made against it
  // fail.
  const auto error = raised<fb::DatabaseError>(std::forward<Action>(action));
  return error ? error->report() : fb::ErrorReport{};
}

bool isNetworkCode(std::int32_t code) {
  for (std::int32_t network : kNetworkCodes) {
    if (code == network) return true;
  }
  return false;
}

}  // namespace

TEST_F(FirebirdTest, ConnectsToALocalFileWithTheAttachmentSettings) {
  // Before db attaches, forced writes and space reservation are off. They read 1 afterwards, which
  // shows that db's attach switched them on.
  ASSERT_EQ(fixture.scalar("SELECT MON$FORCED_WRITES FROM MON$DATABASE"), 0);
  ASSERT_EQ(fixture.scalar("SELECT MON$RESERVE_SPACE FROM MON$DATABASE"), 0);

  db.Connect();
  ASSERT_TRUE(db.Connected());
  // The count of 2 below is the fixture's own attachment plus db's single one, so the repeated
  // Connect must not add a third.
  db.Connect();
  EXPECT_TRUE(db.Connected());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(fixture.scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0"), 2)
      << "a second Connect attached again";

  EXPECT_EQ(fixture.scalar("SELECT MON$FORCED_WRITES FROM MON$DATABASE"), 1);
  EXPECT_EQ(fixture.scalar("SELECT MON$RESERVE_SPACE FROM MON$DATABASE"), 1);
  // The attachment's character set and user are checked on db's own connection through
  // CURRENT_CONNECTION.
  EXPECT_EQ(fieldOf("SELECT COUNT(*) AS N FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
                    "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID "
                    "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION "
                    "AND C.RDB$CHARACTER_SET_NAME = 'WIN1252' AND A.MON$USER = 'SYSDBA'",
                    "N"),
            1);
  // The transaction the statements run in: read committed reading the latest committed record
  // versions (isolation mode 2), read only, waiting on locks without a time limit (-1).
  EXPECT_EQ(fieldOf("SELECT COUNT(*) AS N FROM MON$TRANSACTIONS "
                    "WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION AND MON$ISOLATION_MODE = 2 "
                    "AND MON$READ_ONLY = 1 AND MON$LOCK_TIMEOUT = -1",
                    "N"),
            1);
  // 0xE9 is one character in WIN1252; the same byte is not valid UTF-8 at all.
  EXPECT_EQ(fieldOf("SELECT CHAR_LENGTH(CAST('\xE9\xE7' AS VARCHAR(4) CHARACTER SET UTF8)) AS N "
                    "FROM RDB$DATABASE",
                    "N"),
            2);

  // Detaching brings the count back to the fixture's single attachment.
  db.Disconnect();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(fixture.scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0"), 1);
}

TEST_F(FirebirdTest, AFailedAttachGoesThroughTheErrorEvent) {
  // The password placed in the environment is checked further down to stay out of the report
  // message.
  const char* secret = "not-shown-7731";
  setenv("ISC_PASSWORD", secret, 1);
  db.DatabaseName = folder.file("missing/operadora.fdb");
  // Both handler outcomes are tried. With raise cleared, Connect returns quietly. With raise left
  // set, Connect throws a DatabaseError carrying the same report that the event received.
  for (bool handlerClears : {true, false}) {
    SCOPED_TRACE(handlerClears ? "handler clears raise" : "handler leaves raise set");
    events.clear();
    clearRaise = handlerClears;
    if (handlerClears) {
      EXPECT_NO_THROW(db.Connect());
    } else {
      const fb::ErrorReport raised = reportOf([&] { db.Connect(); });
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(raised.errorCode, events[0].errorCode);
      EXPECT_EQ(raised.statusVector, events[0].statusVector);
    }
    EXPECT_FALSE(db.Connected());
    ASSERT_EQ(events.size(), 1u);
    const fb::ErrorReport& report = events[0];
    EXPECT_NE(report.errorCode, 0);
    EXPECT_FALSE(isNetworkCode(report.errorCode)) << report.errorCode;
    // The status vector begins with the gds tag followed by the error code and ends with the end
    // marker, so it holds at least three entries.
    ASSERT_GE(report.statusVector.size(), 3u);
    EXPECT_EQ(report.statusVector[0], isc_arg_gds);
    EXPECT_EQ(report.statusVector[1], report.errorCode);
    EXPECT_EQ(report.statusVector.back(), isc_arg_end);
    EXPECT_NE(report.sqlCode, 0);
    EXPECT_NE(report.message.find('\n'), std::string::npos) << "one line per status message";
    EXPECT_TRUE(isValidUtf8(report.message));
    EXPECT_EQ(report.message.find(secret), std::string::npos);
  }
  unsetenv("ISC_PASSWORD");
}

TEST_F(FirebirdTest, TheErrorEventMayConnectAgainFromInside) {
  const std::string good = db.DatabaseName;
  db.DatabaseName = folder.file("missing/operadora.fdb");
  // The hook swaps in the good path and attaches from inside the event. The size check stops it
  // from recursing if that inner attach also fails.
  onEvent = [&](const fb::ErrorReport&) {
    if (events.size() > 1) return;
    db.DatabaseName = good;
    db.Open();
  };
  db.Connect();
  EXPECT_EQ(events.size(), 1u);
  ASSERT_TRUE(db.Connected()) << "the outer failure overwrote the handler's attachment";
  // The fixture database's CAB_CONFIGURACAO holds one row, and several tests below rely on that
  // count.
  EXPECT_EQ(fieldOf("SELECT COUNT(*) AS N FROM CAB_CONFIGURACAO", "N"), 1);
}

TEST(FirebirdNetwork, AClosedLoopbackPortReportsTheNetworkError) {
  fb::Database db;
  // The location names a loopback port where nothing listens, so the attach fails at the network
  // layer.
  db.DatabaseName = refusedFirebirdLocation();
  std::vector<std::int32_t> codes;
  // This handler leaves raise set, so Connect throws after the event has fired.
  db.OnError = [&](const fb::ErrorReport& report, bool&) { codes.push_back(report.errorCode); };
  // isc_network_error
  EXPECT_EQ(reportOf([&] { db.Connect(); }).errorCode, 335544721);
  // The event fires once, with the same code that the exception carries.
  EXPECT_EQ(codes, std::vector<std::int32_t>{335544721});
  EXPECT_FALSE(db.Connected());
}

TEST(FirebirdClient, AMissingLibraryOrEntryPointIsAnErrorNamingIt) {
  // The constructor accepts a library that is not there without throwing; the load failure shows
  // up only when Connect runs.
  fb::Database db("libnot-there.so");
  db.DatabaseName = "/tmp/x.fdb";
  // Both attempts name the library, so a second Connect after a failed load fails in the same way.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_NE(errorOf([&] { db.Connect(); }).find("libnot-there.so"), std::string::npos);
    EXPECT_FALSE(db.Connected());
  }
  // This library loads but lacks the client entry points, so the error names isc_attach_database.
  EXPECT_NE(errorOf([] { fb::Client::load("libc.so.6"); }).find("isc_attach_database"),
            std::string::npos);
}

TEST_F(FirebirdTest, AStatementThatCannotBePreparedIsTriedTwice) {
  fb::Query query(db);
  query.setSQL("SELECT ID FROM TABELA_AUSENTE");
  // The prepare is retried once. That gives two events with the same SQL error, then
  // kPrepareFailed, because the handler cleared raise both times.
  EXPECT_EQ(errorOf([&] { query.Open(); }), fb::Query::kPrepareFailed);
  ASSERT_EQ(events.size(), 2u);
  for (const fb::ErrorReport& report : events) {
    EXPECT_EQ(report.errorCode, isc_dsql_error);
    EXPECT_EQ(report.sqlCode, -204);
  }
  EXPECT_FALSE(query.Active());

  events.clear();
  // With raise left set, the first failure throws the DatabaseError itself and no retry happens,
  // so only one event is recorded.
  clearRaise = false;
  EXPECT_THROW(query.Open(), fb::DatabaseError);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(FirebirdTest, OpenAttachesFirstAndGivesUpWhenItCannot) {
  fb::Query query(db);
  query.setSQL("SELECT COUNT(*) AS N FROM CAB_CONFIGURACAO");
  ASSERT_FALSE(db.Connected());
  // Open attaches on demand when the database is not connected.
  query.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(query.FieldByName("N").AsInteger(), 1);

  fb::Database unreachable;
  unreachable.DatabaseName = folder.file("missing/operadora.fdb");
  int attaches = 0;
  // Each event here is an attach failure. Raise is cleared so that Open goes on to report the
  // prepare failure.
  unreachable.OnError = [&](const fb::ErrorReport&, bool& raise) {
    ++attaches;
    raise = false;
  };
  fb::Query lost(unreachable);
  lost.setSQL("SELECT COUNT(*) FROM CAB_CONFIGURACAO");
  EXPECT_EQ(errorOf([&] { lost.Open(); }), fb::Query::kPrepareFailed);
  // A single failed attach ends the attempt; no second attach is made.
  EXPECT_EQ(attaches, 1);
}

TEST_F(FirebirdTest, RecordCountIsExactWhateverHasBeenRead) {
  constexpr int kRows = 4321;
  addServiceOrders(kRows);
  struct Case {
    const char* name;
    const char* where;
    int rows;
    int firstId;
  };
  const Case cases[] = {
      {"no row", "ID_ATENDIMENTO < 0", 0, 0},
      {"one row", "ID_ATENDIMENTO = 77", 1, 77},
      {"all rows", "ID_ATENDIMENTO > 0", kRows, 1},
      {"date range", "DT_TERMINO >= '01/02/2025 00:00:00' AND DT_TERMINO <= '01/11/2025 23:59:59'",
       1000, 50},
  };
  struct Shape {
    const char* name;
    const char* selectList;
    const char* tail;
  };
  // The repeated and unnamed columns form a select list that a plain derived table would reject,
  // so the count still has to come out right for it.
  const Shape shapes[] = {
      {"plain", "ID_ATENDIMENTO, DT_TERMINO", ""},
      {"repeated and unnamed columns",
       "ID_ATENDIMENTO, ID_CLIENTE, ID_CLIENTE, DT_TERMINO - DT_ATENDIMENTO", ""},
      // No valid derived table: counted on its own cursor.
      {"for update", "ID_ATENDIMENTO, DT_TERMINO", " FOR UPDATE"},
  };
  for (const Case& c : cases) {
    for (const Shape& shape : shapes) {
      for (bool readFirst : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " / " + shape.name +
                     (readFirst ? " / field read first" : " / counted first"));
        fb::Query query(db);
        query.setSQL(std::string("SELECT ") + shape.selectList + " FROM CAB_ATENDIMENTOS WHERE " +
                     c.where + " ORDER BY ID_ATENDIMENTO" + shape.tail);
        query.Open();
        // Reading a field before counting, and counting before reading, must both leave the cursor
        // on the first row and the count exact. The second RecordCount shows the count stays the
        // same after a read.
        if (readFirst) {
          // Field names are looked up in any letter case. With no row, the field reads as 0, which
          // matches firstId.
          EXPECT_EQ(query.FieldByName("id_atendimento").AsInteger(), c.firstId);
        }
        EXPECT_EQ(query.RecordCount(), c.rows);
        EXPECT_EQ(query.FieldByName("ID_ATENDIMENTO").AsInteger(), c.firstId);
        EXPECT_EQ(query.RecordCount(), c.rows);
      }
    }
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(FirebirdTest, ACountIsReadAsAField) {
  addServiceOrders(250);
  fb::Query query(db);
  query.setSQL("SELECT COUNT(*) FROM CAB_ATENDIMENTOS WHERE ID_ATENDIMENTO > 100");
  query.Open();
  // An unnamed COUNT(*) column is found under the name count, in any letter case.
  EXPECT_EQ(query.FieldByName("count").AsInteger(), 150);
  EXPECT_EQ(query.RecordCount(), 1);
}

TEST_F(FirebirdTest, FieldsReadAsIntegers) {
  fixture.execute("CREATE SEQUENCE S_SMALL START WITH -5");
  fixture.execute("CREATE SEQUENCE S_BIG START WITH 5000000000", 3);
  struct Case {
    const char* name;
    const char* sql;
    const char* field;
    std::int32_t value;
    bool isNull;
    const char* error;  // nullptr: reads as value
  };
  // A null value and a missing row both read as 0 with IsNull true. Any integer type, up to 64
  // bits, reads when its value fits in 32 bits. A bigint out of that range, a double, a scaled
  // numeric and text all raise an error.
  const Case cases[] = {
      {"smallint", "SELECT CAST(-32768 AS SMALLINT) AS V FROM RDB$DATABASE", "V", -32768, false,
       nullptr},
      {"integer", "SELECT -2147483647 - 1 AS V FROM RDB$DATABASE", "v", INT32_MIN, false, nullptr},
      {"bigint in range", "SELECT RDB$INITIAL_VALUE AS V FROM RDB$GENERATORS "
       "WHERE RDB$GENERATOR_NAME = 'S_SMALL'", "V", -5, false, nullptr},
      {"name in other letter case", "SELECT 42 AS Valor_Total FROM RDB$DATABASE", "vALOR_tOTAL", 42,
       false, nullptr},
      {"null", "SELECT CAST(NULL AS INTEGER) AS V FROM RDB$DATABASE", "V", 0, true, nullptr},
      {"no row", "SELECT ID_CONFIGURACAO AS V FROM CAB_CONFIGURACAO WHERE 1 = 0", "V", 0, true,
       nullptr},
      {"bigint beyond 32 bits", "SELECT RDB$INITIAL_VALUE AS V FROM RDB$GENERATORS "
       "WHERE RDB$GENERATOR_NAME = 'S_BIG'", "V", 0, false, ""},
      {"double", "SELECT 1.5e0 AS V FROM RDB$DATABASE", "V", 0, false, ""},
      {"scaled", "SELECT CAST(1.5 AS NUMERIC(9,2)) AS V FROM RDB$DATABASE", "V", 0, false, ""},
      {"text", "SELECT TX_NOME AS V FROM CAB_CONFIGURACAO", "V", 0, false, ""},
      {"unknown name", "SELECT 1 AS V FROM RDB$DATABASE", "W", 0, false, "Field 'W' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fb::Query query(db);
    query.setSQL(c.sql);
    query.Open();
    if (c.error == nullptr) {
      EXPECT_EQ(query.FieldByName(c.field).AsInteger(), c.value);
      EXPECT_EQ(query.FieldByName(c.field).IsNull(), c.isNull);
      continue;
    }
    const std::string message = errorOf([&] { query.FieldByName(c.field).AsInteger(); });
    // An empty expected message only requires that some error was raised.
    if (*c.error != '\0') {
      EXPECT_EQ(message, c.error);
    }
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(FirebirdTest, SetSqlClosesAndDiscardsTheResult) {
  addServiceOrders(30);
  fb::Query query(db);
  query.setSQL("SELECT ID_ATENDIMENTO FROM CAB_ATENDIMENTOS ORDER BY ID_ATENDIMENTO DESC");
  query.Open();
  // Changing the SQL closes the query and drops its rows. The count becomes 0, and field access
  // throws until Open runs again.
  ASSERT_EQ(query.RecordCount(), 30);
  query.setSQL("SELECT ID_ATENDIMENTO FROM CAB_ATENDIMENTOS WHERE ID_ATENDIMENTO <= 3");
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.RecordCount(), 0);
  EXPECT_THROW(query.FieldByName("ID_ATENDIMENTO"), Error);
  query.Open();
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(query.RecordCount(), 3);
  EXPECT_EQ(query.FieldByName("ID_ATENDIMENTO").AsInteger(), 1);
}

TEST_F(FirebirdTest, StatementsSpeakDialectOne) {
  fixture.execute(
      "INSERT INTO CAB_ATENDIMENTOS (ID_ATENDIMENTO, DT_ATENDIMENTO, DT_TERMINO) "
      "VALUES (1, '03/15/2025 08:00:00', '03/15/2025 20:00:00')");
  struct Case {
    const char* name;
    const char* sql;
    std::int32_t value;
  };
  // The cases below rely on dialect-one rules. The difference of 12 hours is 0.5 day, and times 24
  // gives 12. With exact division, 3 / 2 * 2 is 1.5 * 2 = 3, where truncating division would give
  // 2.
  const Case cases[] = {
      {"dates keep their time, differences are fractional days",
       "SELECT CAST((DT_TERMINO - DT_ATENDIMENTO) * 24 AS INTEGER) AS V FROM CAB_ATENDIMENTOS", 12},
      {"month-first literal, inside", "SELECT COUNT(*) AS V FROM CAB_ATENDIMENTOS "
       "WHERE DT_TERMINO >= '03/15/2025 19:59:59' AND DT_TERMINO <= '03/15/2025 20:00:00'", 1},
      {"month-first literal, outside", "SELECT COUNT(*) AS V FROM CAB_ATENDIMENTOS "
       "WHERE DT_TERMINO > '03/15/2025 20:00:00'", 0},
      {"integer division is exact", "SELECT CAST(3 / 2 * 2 AS INTEGER) AS V FROM RDB$DATABASE", 3},
      {"double quotes make a string", "SELECT COUNT(*) AS V FROM RDB$DATABASE WHERE \"a\" = 'a'", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fieldOf(c.sql, "V"), c.value);
  }
  EXPECT_TRUE(events.empty());
}

TEST_F(FirebirdTest, FailuresAfterPreparationGoThroughTheEventAndAbort) {
  addServiceOrders(10);
  struct Case {
    const char* name;
    const char* sql;
    std::function<void(fb::Query&)> use;  // what runs after Open
  };
  // Each case divides by zero at a different stage: while executing, on the first fetch, inside
  // the server-side count, and while counting on the cursor. ID_ATENDIMENTO 5 is what makes the
  // divisor zero in the last two.
  const Case cases[] = {
      {"execute", "SELECT ID_ATENDIMENTO FROM CAB_ATENDIMENTOS ORDER BY ID_ATENDIMENTO / 0",
       nullptr},
      {"fetch of the first row", "SELECT CAST(1 / 0 AS INTEGER) AS V FROM RDB$DATABASE",
       [](fb::Query& query) { query.FieldByName("V").AsInteger(); }},
      {"count on the server", "SELECT ID_ATENDIMENTO FROM CAB_ATENDIMENTOS "
       "WHERE 1 / (ID_ATENDIMENTO - 5) > -100",
       [](fb::Query& query) { query.RecordCount(); }},
      {"count on the cursor", "SELECT ID_ATENDIMENTO, CAST(1 / (ID_ATENDIMENTO - 5) AS INTEGER) "
       "AS V FROM CAB_ATENDIMENTOS FOR UPDATE",
       [](fb::Query& query) { query.RecordCount(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    fb::Query query(db);
    query.setSQL(c.sql);
    // Every stage ends with the same message and one arithmetic-exception event, so no retry is
    // made once preparation has succeeded.
    EXPECT_EQ(errorOf([&] {
                query.Open();
                if (c.use) c.use(query);
              }),
              kExecuteFailed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].errorCode, isc_arith_except);
  }
}

TEST_F(FirebirdTest, TheErrorEventMayReconnectAndRunStatementsBeforeTheRetry) {
  fb::Query query(db);
  query.setSQL("SELECT COUNT(*) AS N FROM CAB_NOVA");
  int configurationRows = -1;
  // The hook creates the missing table, detaches, reattaches and runs another query on db, all
  // before Open retries the prepare, which then succeeds.
  onEvent = [&](const fb::ErrorReport&) {
    fixture.execute("CREATE TABLE CAB_NOVA (ID INTEGER)");
    fixture.execute("INSERT INTO CAB_NOVA VALUES (1)");
    db.Disconnect();
    db.Open();
    fb::Query other(db);
    other.setSQL("SELECT ID_CONFIGURACAO FROM CAB_CONFIGURACAO");
    other.Open();
    configurationRows = other.RecordCount();
  };
  query.Open();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(configurationRows, 1);
  ASSERT_TRUE(query.Active());
  // The hook inserted the single row of CAB_NOVA.
  EXPECT_EQ(query.FieldByName("N").AsInteger(), 1);
}

TEST_F(FirebirdTest, QueriesOutliveTheirAttachment) {
  addServiceOrders(5);
  auto query = std::make_unique<fb::Query>(db);
  query->setSQL("SELECT ID_ATENDIMENTO FROM CAB_ATENDIMENTOS ORDER BY ID_ATENDIMENTO");
  query->Open();
  // The query stays open while its attachment goes away underneath it.
  db.Disconnect();
  // Opening again finds the attachment gone and starts over on a new one.
  query->Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(query->RecordCount(), 5);
  EXPECT_EQ(query->FieldByName("ID_ATENDIMENTO").AsInteger(), 1);
  db.Disconnect();
  // The query is destroyed after its database has detached, and that must pass without any error
  // event.
  query.reset();
  EXPECT_TRUE(events.empty());
}

// The end of the program cancels a statement under way with the client's own cancel: a count that
// would run for hours returns at once (well within the end's grace), through the error event, and
// the attachment stays usable for the orderly end that follows.
TEST_F(FirebirdTest, TheEndOfTheProgramCancelsACountUnderWay) {
  // With Calls set, the watcher can interrupt the call that db is making.
  db.Calls = &calls;
  fb::Query query(db);
  // A fourfold cross join of a system table makes the count large enough to still be running when
  // the interrupt arrives.
  query.setSQL("SELECT A.RDB$TYPE FROM RDB$TYPES A, RDB$TYPES B, RDB$TYPES C, RDB$TYPES D");
  query.Open();
  bool seen = false;
  bool interrupted = false;
  bool returnedInTime = false;
  std::atomic<bool> returned{false};
  std::thread ending([&] {
    // The ending thread waits until the monitoring tables show db's wrapped count running on an
    // attachment other than the fixture's own.
    seen = eventually([&] {
      return fixture.scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                            "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                            "AND MON$SQL_TEXT STARTING WITH 'SELECT COUNT(*) FROM ('") == 1;
    });
    interrupted = calls.interrupt();
    // The main thread sets returned once RecordCount gives up. kInterruptedCallReturns bounds how
    // long the ending thread waits for that.
    returnedInTime = interrupted && eventually([&] { return returned.load(); }, kInterruptedCallReturns);
    // Otherwise the count is stopped from outside, so that the test fails instead of waiting hours.
    if (!returnedInTime)
      fixture.execute("DELETE FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  });
  // RecordCount runs the count on the server and blocks until the count is cancelled.
  const std::string error = errorOf([&] { query.RecordCount(); });
  returned = true;
  ending.join();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(returnedInTime);
  EXPECT_EQ(error, kExecuteFailed);
  ASSERT_FALSE(events.empty());
  // The last event carries the cancel code, and the attachment still answers a new query.
  EXPECT_EQ(events.back().errorCode, isc_cancelled);
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(fieldOf("SELECT COUNT(*) AS N FROM RDB$DATABASE", "N"), 1);
}

// A location that names a host goes to a server over the network, as the client reads it; any
// other (a file path, an alias) is opened by the embedded engine inside this process.
TEST(FirebirdSite, TheClientGoesOverTheNetworkOnlyForALocationThatNamesAHost) {
  const struct {
    const char* location;
    CallSite site;
  } cases[] = {
      {"/srv/operadora/OPERADORA.FDB", CallSite::Engine},
      {"operadora.fdb", CallSite::Engine},
      {"OPERADORA", CallSite::Engine},  // an alias
      {"", CallSite::Engine},
      {":/srv/x.fdb", CallSite::Engine},  // a colon first or last names no host
      {"/srv/x.fdb:", CallSite::Engine},
      {"192.168.0.10:/srv/operadora/OPERADORA.FDB", CallSite::Network},
      {"servidor/3051:/srv/x.fdb", CallSite::Network},
      {"localhost:OPERADORA", CallSite::Network},
      {"inet://servidor/srv/x.fdb", CallSite::Network},
      {"[::1]:/srv/x.fdb", CallSite::Network},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fb::Database::siteOf(c.location), c.site) << c.location;
  }
}

// On a database of the embedded engine every client call is engine work that the end of the program
// waits for, also the release of statements and the detach; over the network the attach is not.
TEST_F(FirebirdTest, CallsOnAFileAreEngineWorkAndOnAServerNetworkWaits) {
  db.Calls = &calls;
  // One attach-and-query cycle on a file puts every watched call on the engine site.
  EXPECT_EQ(fieldOf("SELECT COUNT(*) AS N FROM RDB$DATABASE", "N"), 1);
  const std::vector<CallSite> sites = calls.sites();
  ASSERT_GE(sites.size(), 3u);  // attach, prepare, execute, fetch, ...
  for (const CallSite site : sites) EXPECT_EQ(site, CallSite::Engine);
  const int freed = calls.engineWork();
  EXPECT_GE(freed, 1);  // the statement's release
  db.Disconnect();
  // Disconnect adds exactly one more unit of engine work, the detach.
  EXPECT_EQ(calls.engineWork(), freed + 1);

  WatchedCalls remoteCalls;
  fb::Database remote;
  remote.Calls = &remoteCalls;
  remote.OnError = [](const fb::ErrorReport&, bool& raise) { raise = false; };
  remote.DatabaseName = refusedFirebirdLocation();
  // After a refused attach, the only watched call is that attach, and it is on the network site.
  remote.Connect();
  EXPECT_FALSE(remote.Connected());
  EXPECT_EQ(remoteCalls.sites(), std::vector<CallSite>{CallSite::Network});
}

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/FirebirdFixture.h"
#include "support/FirebirdServer.h"
#include "support/MariaDbFixture.h"
#include "support/SilentServer.h"
#include "support/TempFolder.h"
#include "support/XSession.h"

// The real executable asked to end while its thread waits inside a database client: on a server
// that accepts the connection and never answers, on a table lock, on a long count. It ends at
// once, or, for a closed window that it cannot see until the call returns, right then, and starts
// nothing more either way.

namespace {

const QString kMainWindow = "^Quorbel - Vers";
// From the signal to the end of the process.
constexpr int kEndMs = 3000;
// From the request to the end of a process whose orderly end hangs: the grace of 2 s, and the
// process's own end on a loaded machine.
constexpr int kGraceEndMs = 10000;

class ExecutableBlocked : public ::testing::Test {
 protected:
  void SetUp() override { installProgram(folder.path()); }

  void writePgmqIni(const std::string& host, const MariaDbFixture* server) const {
    folder.writeFile("pgmq.ini", "[Servidor]\nHostName=" + host +
                                     "\nDatabase=" + (server ? server->database() : std::string("qualidade")) +
                                     "\nUser=" + (server ? server->settings().user : std::string("quorbel")) +
                                     "\nPassword=" + (server ? server->settings().password : std::string("x")) +
                                     "\n[APS]\nNome=Centro\n");
  }
  // An operator database of the embedded engine that the program can open.
  void useEmbeddedOperatorDatabase() {
    operadora = std::make_unique<FirebirdFixtureDb>(folder.file("operadora.fdb"));
    operadora->release();
    folder.writeFile("sistema.ini", "[Dados]\nDir=" + operadora->path() + "\n");
  }
  // A private Firebird server.
  FirebirdServer& startFirebirdServer() {
    password = std::make_unique<RandomPassword>();
    firebird = std::make_unique<FirebirdServer>();
    firebird->start();
    return *firebird;
  }
  // An operator database on a private Firebird server, whose SYSDBA password reaches the program
  // through ISC_PASSWORD.
  FirebirdFixtureDb& useOperatorDatabaseOnAServer() {
    startFirebirdServer();
    operadora = std::make_unique<FirebirdFixtureDb>(firebird->remote("operadora.fdb"));
    folder.writeFile("sistema.ini", "[Dados]\nDir=" + operadora->path() + "\n");
    return *operadora;
  }
  // An indicator database with the service area's row to fill for March 2025 (and `preset`, such as
  // "nr_01 = -1", set in it), named in pgmq.ini.
  MariaDbFixture& useIndicatorServer(const std::string& preset = "") {
    indicator = std::make_unique<MariaDbFixture>();
    indicator->createPgmq();
    indicator->execute(
        "INSERT INTO pgmq SET tx_aps = 'Centro', tp_situacao = 'C', dt_inicio = '2025-03-01', dt_termino = "
        "'2025-03-31'" +
        (preset.empty() ? std::string() : ", " + preset));
    writePgmqIni("127.0.0.1", indicator.get());
    return *indicator;
  }
  // A query for how many statements on the indicator database wait as `condition`, on the columns
  // of the server's process list, says.
  std::string statementsWaiting(const std::string& condition) const {
    return "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + indicator->database() + "' AND " +
           condition;
  }
  // The main window, the only one.
  QString mainWindow() const {
    const auto windows = x.visibleWindowsNamed(kMainWindow);
    return windows.size() == 1 ? windows.front() : QString();
  }

  TempFolder folder;
  XSession x;
  // In this order, so that a database on the server goes before the server, and the server before
  // its password.
  std::unique_ptr<RandomPassword> password;
  std::unique_ptr<FirebirdServer> firebird;
  std::unique_ptr<FirebirdFixtureDb> operadora;
  std::unique_ptr<MariaDbFixture> indicator;
};

// The program started with "MANUAL" against an indicator server that accepts connections and never
// answers; the operator database is a local file unless the test chooses otherwise.
class ExecutableSilentServer : public ExecutableBlocked {
 protected:
  void SetUp() override {
    ExecutableBlocked::SetUp();
    if (!silent.listening()) GTEST_SKIP() << "port 3306 is taken on every loopback address from 127.0.0.3 to .19";
    writePgmqIni(silent.address(), nullptr);
  }
  // Starts the program; its first run, two seconds later with the window shown, connects. Null
  // when the connect does not come.
  std::unique_ptr<ProgramProcess> startUntilItConnects() {
    auto program = std::make_unique<ProgramProcess>(x, folder.path(), QStringList{"MANUAL"});
    if (!XSession::waitUntil([&] { return silent.accepted() == 1; }, XSession::kLongMs)) return nullptr;
    return program;
  }

  SilentServer silent{std::chrono::seconds(120)};
};

struct ConnectEndCase {
  const char* name;
  int signal;
  bool operatorDatabaseOnAServer;  // else a local file of the embedded engine
};
void PrintTo(const ConnectEndCase& c, std::ostream* out) { *out << c.name; }

class ExecutableSilentServerEnd : public ExecutableSilentServer,
                                  public ::testing::WithParamInterface<ConnectEndCase> {};

struct ClicksCase {
  const char* name;
  int clicks;  // on "Transmitir Dados", queued while the connect blocks
};
void PrintTo(const ClicksCase& c, std::ostream* out) { *out << c.name; }

class ExecutableSilentServerClicks : public ExecutableSilentServer, public ::testing::WithParamInterface<ClicksCase> {};

}  // namespace

// A connect cannot be interrupted safely, so the process ends at once without waiting for it (not
// by the grace), and starts no other connection. By then the run has opened the operator database's
// configuration table, whose cursor stays open: on a Firebird server as on a local file, the end
// neither crashes nor waits on it.
TEST_P(ExecutableSilentServerEnd, SignalDuringTheConnectEndsAtOnce) {
  const ConnectEndCase& c = GetParam();
  if (c.operatorDatabaseOnAServer)
    useOperatorDatabaseOnAServer();
  else
    useEmbeddedOperatorDatabase();
  const auto program = startUntilItConnects();
  ASSERT_TRUE(program);
  program->sendSignal(c.signal);
  ASSERT_TRUE(program->waitForExit(kEndMs));
  EXPECT_EQ(program->exitCode(), 0) << "ended by a signal when -1";
  EXPECT_FALSE(program->endedByTheGrace());
  EXPECT_EQ(silent.accepted(), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, ExecutableSilentServerEnd,
                         ::testing::Values(ConnectEndCase{"SIGTERM_local_file", SIGTERM, false},
                                           ConnectEndCase{"SIGINT_local_file", SIGINT, false},
                                           ConnectEndCase{"SIGHUP_local_file", SIGHUP, false},
                                           ConnectEndCase{"SIGTERM_Firebird_server", SIGTERM, true},
                                           ConnectEndCase{"SIGINT_Firebird_server", SIGINT, true},
                                           ConnectEndCase{"SIGHUP_Firebird_server", SIGHUP, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The window closed while the connect blocks cannot be seen until the connect returns (after its
// time-out); the program ends right then, and neither the overdue tick nor a click queued before
// the close starts a connection. The click comes first in the program's input, so a program that
// served the input queued during the call only after returning to its event loop would connect again.
TEST_P(ExecutableSilentServerClicks, WindowClosedDuringTheConnectEndsTheProgramWhenItReturns) {
  useEmbeddedOperatorDatabase();
  const auto program = startUntilItConnects();
  ASSERT_TRUE(program);
  const QString window = mainWindow();
  ASSERT_FALSE(window.isEmpty());
  if (GetParam().clicks > 0) x.clickTransmitirDados(window, GetParam().clicks);
  x.closeWindow(window);
  // The connect gives up after 30 s.
  ASSERT_TRUE(program->waitForExit(30000 + XSession::kLongMs));
  EXPECT_EQ(program->exitCode(), 0);
  EXPECT_EQ(silent.accepted(), 1);
}

INSTANTIATE_TEST_SUITE_P(Clicks, ExecutableSilentServerClicks,
                         ::testing::Values(ClicksCase{"none", 0}, ClicksCase{"five_queued", 5}),
                         [](const auto& row) { return std::string(row.param.name); });

namespace {

struct LockCase {
  const char* name;
  const char* lock;     // held by another session from before the start
  const char* waiting;  // the program's statement that waits for it
};
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

class ExecutableTableLock : public ExecutableBlocked, public ::testing::WithParamInterface<LockCase> {};

}  // namespace

// A statement waiting for a table lock is interrupted with the client's cancel; the server then
// gives it up: the lock's release later writes nothing.
TEST_P(ExecutableTableLock, SignalWhileAStatementWaitsForTheLockEndsAtOnce) {
  const LockCase& c = GetParam();
  useEmbeddedOperatorDatabase();
  MariaDbFixture& server = useIndicatorServer("nr_01 = -1");
  const auto locker = server.openSession();
  locker->execute(std::string("LOCK TABLES pgmq ") + c.lock);
  const auto watcher = server.openSession();
  const std::string programWaits =
      statementsWaiting(std::string("INFO LIKE '") + c.waiting + " %' AND STATE LIKE 'Waiting%'");

  ProgramProcess program(x, folder.path(), {"MANUAL"});
  ASSERT_TRUE(XSession::waitUntil([&] { return watcher->value(programWaits) == "1"; }, XSession::kLongMs));
  program.sendSignal(SIGTERM);
  ASSERT_TRUE(program.waitForExit(kEndMs));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(program.endedByTheGrace());

  EXPECT_TRUE(XSession::waitUntil([&] { return watcher->value(programWaits) == "0"; }, XSession::kLongMs))
      << "the server still holds the program's statement";
  locker->execute("UNLOCK TABLES");
  EXPECT_EQ(server.select("SELECT nr_01, dt_atualizacao FROM pgmq"), (MariaDbRows{{"-1", std::nullopt}}));
}

INSTANTIATE_TEST_SUITE_P(Locks, ExecutableTableLock,
                         ::testing::Values(LockCase{"post_waits_on_READ", "READ", "UPDATE"},
                                           LockCase{"row_select_waits_on_WRITE", "WRITE", "select"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A count that keeps a Firebird server busy for seconds is cancelled with the client's own cancel,
// and the program ends at once.
TEST_F(ExecutableBlocked, SignalDuringACountOnAFirebirdServerEndsAtOnce) {
  FirebirdFixtureDb& db = useOperatorDatabaseOnAServer();
  // 5,000 service orders of type '03' of one customer who is registered 5,000 times: nr_01 counts
  // 25 million rows of the join.
  db.execute("INSERT INTO CAB_TIPOSATENDIMENTO VALUES (1, '03')");
  db.execute(
      "EXECUTE BLOCK AS DECLARE VARIABLE I INTEGER = 1; BEGIN WHILE (I <= 5000) DO BEGIN "
      "INSERT INTO CTR_CLIENTES VALUES (1, 'F'); "
      "INSERT INTO CAB_ATENDIMENTOS VALUES (:I, 1, 1, 'C', 'E', NULL, NULL, '03/10/2025 08:00:00', NULL, "
      "'03/11/2025 08:00:00'); I = I + 1; END END");
  MariaDbFixture& server = useIndicatorServer();
  const std::string counting =
      "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
      "AND MON$SQL_TEXT CONTAINING 'NR_QUANTIDADE'";

  ProgramProcess program(x, folder.path(), {"MANUAL"});
  ASSERT_TRUE(XSession::waitUntil([&] { return db.scalar(counting) == 1; }, XSession::kLongMs));
  program.sendSignal(SIGTERM);
  ASSERT_TRUE(program.waitForExit(kEndMs));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(program.endedByTheGrace());
  EXPECT_EQ(db.scalar(counting), 0);
  EXPECT_EQ(server.select("SELECT nr_01 FROM pgmq"), (MariaDbRows{{std::nullopt}}));
}

// The window closed while the program is idle, attached to a Firebird server that has stopped
// answering: its orderly end hangs on the server, and the grace ends the process within seconds.
TEST_F(ExecutableBlocked, WindowClosedWhileTheFirebirdServerIsFrozenEndsByTheGrace) {
  useOperatorDatabaseOnAServer();
  MariaDbFixture& server = useIndicatorServer();

  ProgramProcess program(x, folder.path(), {"MANUAL"});
  // After a complete run the program is idle, attached, its transaction open.
  ASSERT_TRUE(XSession::waitUntil(
      [&] { return server.select("SELECT dt_atualizacao FROM pgmq").at(0).at(0).has_value(); }, XSession::kLongMs));
  const QString window = mainWindow();
  ASSERT_FALSE(window.isEmpty());
  firebird->freeze();
  x.closeWindow(window);
  const bool ended = program.waitForExit(kGraceEndMs);
  firebird->thaw();
  ASSERT_TRUE(ended);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(program.endMessages(), std::vector<std::string>{"quorbel: the program did not end within 2000 ms of being "
                                                            "asked to; ending the process"});
}

namespace {

struct PostWaitCase {
  const char* name;
  bool lastPost;  // the run's last group waits, right before the stamp; else the first group
};
void PrintTo(const PostWaitCase& c, std::ostream* out) { *out << c.name; }

class ExecutablePostWaits : public ExecutableBlocked, public ::testing::WithParamInterface<PostWaitCase> {};

}  // namespace

// The window closed while a post waits for a lock cannot be seen before the post returns; once the
// lock is released and the post applied, the program ends and nothing more reaches the indicator
// server: neither the next group nor the stamp.
TEST_P(ExecutablePostWaits, WindowClosedWhileAPostWaitsEndsWithNothingMoreWritten) {
  const PostWaitCase& c = GetParam();
  useEmbeddedOperatorDatabase();
  MariaDbFixture& server = useIndicatorServer("nr_01 = -1, nr_10_a = -1");
  const auto locker = server.openSession();
  const std::string lock = server.database();
  std::string waiting;
  if (c.lastPost) {
    server.execute("CREATE TRIGGER pgmq_espera BEFORE UPDATE ON pgmq FOR EACH ROW BEGIN "
                   "IF NOT (NEW.nr_10_a <=> OLD.nr_10_a) THEN DO GET_LOCK('" + lock + "', 60); "
                   "DO RELEASE_LOCK('" + lock + "'); END IF; END");
    locker->execute("DO GET_LOCK('" + lock + "', 0)");
    waiting = "INFO LIKE '%GET_LOCK%' AND STATE = 'User lock'";
  } else {
    locker->execute("LOCK TABLES pgmq READ");
    waiting = "INFO LIKE 'UPDATE %' AND STATE LIKE 'Waiting for table%'";
  }
  const auto watcher = server.openSession();
  const std::string programWaits = statementsWaiting(waiting);

  ProgramProcess program(x, folder.path(), {"MANUAL"});
  ASSERT_TRUE(XSession::waitUntil([&] { return watcher->value(programWaits) == "1"; }, XSession::kLongMs));
  const QString window = mainWindow();
  ASSERT_FALSE(window.isEmpty());
  x.closeWindow(window);
  locker->execute(c.lastPost ? "DO RELEASE_LOCK('" + lock + "')" : "UNLOCK TABLES");
  ASSERT_TRUE(program.waitForExit(XSession::kLongMs));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(program.endedByTheGrace());
  // The post that waited is applied; the empty operator database counts 0.
  EXPECT_EQ(server.select("SELECT nr_01, nr_10_a, dt_atualizacao FROM pgmq"),
            (MariaDbRows{{"0", c.lastPost ? "0" : "-1", std::nullopt}}));
}

INSTANTIATE_TEST_SUITE_P(Posts, ExecutablePostWaits,
                         ::testing::Values(PostWaitCase{"first_post_waits_on_a_table_lock", false},
                                           PostWaitCase{"last_post_waits_before_the_stamp", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// The operator database's location names a Firebird server that has no such file: the server
// answers every attach with an I/O error. The client does not then try its embedded engine, which
// would work in this process on the machine's shared lock files inside a call that waits on the
// network; and asked to end while an attach waits on that server, now frozen, the program ends at
// once, as during any network wait that nothing can interrupt.
TEST_F(ExecutableBlocked, AnAttachThatAServerRefusesLoadsNoEngineAndAnEndDuringTheNextEndsAtOnce) {
  FirebirdServer& server = startFirebirdServer();
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + server.remote("missing.fdb") + "\n");
  writePgmqIni("127.0.0.1", nullptr);
  const ConnectionTries tries(folder.file("connects"), server.port());

  // Every run (2 s apart) attaches again at its first step.
  ProgramProcess program(x, folder.path(), {"MANUAL"}, tries.environment());
  // A second try: the first attach has failed.
  ASSERT_TRUE(XSession::waitUntil([&] { return tries.count() >= 2; }, XSession::kLongMs));
  EXPECT_FALSE(program.hasLoaded("libEngine12"));
  server.freeze();
  ASSERT_TRUE(XSession::waitUntil([&] { return server.connectionsHeldOpen() >= 1; }, XSession::kLongMs));
  program.sendSignal(SIGTERM);
  const bool ended = program.waitForExit(kEndMs);
  server.thaw();
  ASSERT_TRUE(ended);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(program.endedByTheGrace());
}

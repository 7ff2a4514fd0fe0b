#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/firebird/Query.h"
#include "support/FirebirdFixture.h"
#include "support/FirebirdServer.h"
#include "support/Loopback.h"
#include "support/ProgramHarness.h"
#include "support/RunFixture.h"
#include "support/TempFolder.h"

using namespace quorbel;
using namespace std::chrono_literals;

namespace {

// What the client reports on an attachment whose server process has died: "error reading data"
// or "error writing data" for the first call, and "error writing data" for every later one, which
// the client no longer even sends.
constexpr std::int32_t kReadError = 335544726;   // isc_net_read_err
constexpr std::int32_t kWriteError = 335544727;  // isc_net_write_err
// isc_network_error: a connection refused, here by a server that is down.
constexpr std::int32_t kNetworkError = 335544721;

class FirebirdServerTest : public ::testing::Test {
 protected:
  // The operator database, created through the server (which is left running); returns its
  // attach string.
  std::string createOperatorDatabase() {
    server.start();
    FirebirdFixtureDb db(server.remote("operadora.fdb"));
    db.keep();
    return server.remote("operadora.fdb");
  }

  RandomPassword password;
  FirebirdServer server;
};

// The run's operator database served by `server` instead of the embedded engine, with the
// program attached to it.
void serveOperatorDatabase(RunFixture& f, const FirebirdServer& server) {
  f.dm->IBODatabase.Disconnect();
  f.operadora = std::make_unique<FirebirdFixtureDb>(server.remote("operadora.fdb"));
  f.dm->FCaminhoDados = server.remote("operadora.fdb");
  f.dm->tmrConexaoTimer();
  if (!f.dm->IBODatabase.Connected()) throw std::runtime_error("the program did not attach");
}

const std::vector<std::string> kIndicatorColumns = {
    "nr_01",   "nr_02_a", "nr_02_b", "nr_02_c", "nr_03_a", "nr_03_b", "nr_03_c", "nr_04_a", "nr_04_b", "nr_04_c",
    "nr_05_a", "nr_05_b", "nr_08_a", "nr_09_a", "nr_09_b", "nr_09_c", "nr_10_a", "nr_10_b", "nr_10_c"};

// Sets every indicator column of pgmq to -1 and clears the stamp.
void resetPgmq(RunFixture& f) {
  std::string reset = "UPDATE pgmq SET dt_atualizacao = NULL";
  for (const auto& column : kIndicatorColumns) reset += ", " + column + " = -1";
  f.servidor.execute(reset);
}

// Kills the server from a thread of its own as soon as `due` holds (asked every 5 ms, for at
// most 30 s), then runs `after` whether or not it killed. Join it before looking at the result.
class Killer {
 public:
  Killer(const FirebirdServer& server, std::function<bool()> due, std::function<void()> after = {})
      : thread_([this, &server, due = std::move(due), after = std::move(after)] {
          try {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (std::chrono::steady_clock::now() < deadline) {
              if (due()) {
                server.kill();
                killed = true;
                break;
              }
              std::this_thread::sleep_for(5ms);
            }
          } catch (const std::exception& e) {
            failure = e.what();
          }
          if (!after) return;
          try {
            after();
          } catch (const std::exception& e) {
            failure += e.what();
          }
        }) {}
  Killer(const Killer&) = delete;
  Killer& operator=(const Killer&) = delete;
  ~Killer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<bool> killed{false};
  std::string failure;

 private:
  std::thread thread_;
};

}  // namespace

TEST_F(FirebirdServerTest, ServerDownAtStartUsesTheFiftyAttemptsThenGivesUp) {
  const std::string path = createOperatorDatabase();
  server.stop();
  ProgramHarness program;
  program.writeSistemaIni(path);
  TdtmSistemaTimer& dm = program.createDataModule();
  dm.tmrConexao.stop();
  ErrorTap tap(dm);
  program.environment.pause.steps = 2;

  dm.tmrConexaoTimer();

  EXPECT_EQ(tap.codes, std::vector<std::int32_t>(50, kNetworkError));
  EXPECT_EQ(Tentativas, 50);
  ASSERT_EQ(program.dialogs.shown.size(), 1u);
  EXPECT_EQ(program.dialogs.shown[0].kind, "plain");
  EXPECT_EQ(program.dialogs.shown[0].text, TdtmSistemaTimer::kConnectionRefused);
  EXPECT_EQ(program.terminations, 1);
  EXPECT_FALSE(dm.IBODatabase.Connected());
}

TEST_F(FirebirdServerTest, ServerStartedDuringAPauseIsReachedByTheNextAttemptAndTheBudgetCarriesOn) {
  const std::string path = createOperatorDatabase();
  server.stop();
  ProgramHarness program;
  program.writeSistemaIni(path);
  TdtmSistemaTimer& dm = program.createDataModule();
  dm.tmrConexao.stop();
  ErrorTap tap(dm);
  program.environment.pause = {10, 20ms};
  // After the third refusal the server comes up while the program waits between attempts; the
  // start returns once the port answers, so the fourth attempt is the first that can connect.
  bool startedInsideThePause = false;
  tap.onError = [&](std::size_t count) {
    if (count == 3) {
      QTimer::singleShot(0, [&] {
        startedInsideThePause = program.gate.busy();
        server.start();
      });
    }
  };

  dm.tmrConexaoTimer();

  EXPECT_TRUE(startedInsideThePause);
  EXPECT_EQ(tap.codes, std::vector<std::int32_t>(3, kNetworkError));
  ASSERT_TRUE(dm.IBODatabase.Connected());
  EXPECT_EQ(Tentativas, 4);
  EXPECT_TRUE(program.dialogs.shown.empty());
  EXPECT_EQ(program.terminations, 0);
  dm.qryConsulta.setSQL("SELECT ID_CONFIGURACAO FROM CAB_CONFIGURACAO");
  dm.qryConsulta.Open();
  EXPECT_EQ(dm.qryConsulta.FieldByName("ID_CONFIGURACAO").AsInteger(), 1);

  // The count is never reset: later network failures draw on the 46 attempts left, the first
  // one included, and the one after them gives up.
  program.environment.pause = {1, 1ms};
  int failures = 0;
  while (program.terminations == 0 && failures < 60) {
    bool raise = true;
    dm.IBODatabaseError(kNetworkError, raise);
    EXPECT_FALSE(raise);
    if (++failures == 1) {
      EXPECT_EQ(Tentativas, 5);
    }
  }
  EXPECT_EQ(failures, 47);
  EXPECT_EQ(Tentativas, 50);
  ASSERT_EQ(program.dialogs.shown.size(), 1u);
  EXPECT_EQ(program.dialogs.shown[0].text, TdtmSistemaTimer::kConnectionRefused);
  EXPECT_TRUE(dm.IBODatabase.Connected());
}

// The server dies while a run is between two groups and comes back while the program waits
// between attempts. The client reports the loss as "error reading data" or "error writing data";
// the connection drops the dead attachment, so the retry after the pause attaches anew: refused
// while the server is away, then accepted. The failing statement's second try then runs on the
// new attachment and the run completes, each attempt counted.
TEST_F(FirebirdServerTest, ServerKilledBetweenGroupsAndBackDuringThePausesTheRunCompletes) {
  server.start();
  RunFixture f;
  serveOperatorDatabase(f, server);
  ErrorTap tap(*f.dm);
  // A call counted by nr_04_a, the first statement after the server dies, and a service order
  // counted by nr_02_a before it.
  for (const char* statement :
       {"INSERT INTO CTR_CLIENTES VALUES (1, 'F')", "INSERT INTO CAB_TIPOSATENDIMENTO VALUES (4, '06')",
        "INSERT INTO CAB_ATENDIMENTOS VALUES (1, NULL, 1, 'C', 'E', 'C', 10, '01/10/2025 08:00:00', NULL, "
        "'01/11/2025 08:00:00')",
        "INSERT INTO CAB_ATENDIMENTOS VALUES (2, 4, 1, 'C', 'E', NULL, NULL, '01/10/2025 08:00:00', NULL, "
        "'01/11/2025 08:00:00')"}) {
    f.operadora->execute(statement);
  }
  const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  resetPgmq(f);

  // The post of the nr_03 group waits on a lock this test holds, so the server dies at a known
  // point: nr_01 and nr_02 written, nr_03 counted and being written, nr_04 not yet counted.
  const std::string lock = f.servidor.database();
  f.servidor.execute("CREATE TRIGGER pgmq_espera BEFORE UPDATE ON pgmq FOR EACH ROW BEGIN "
                     "IF NOT (NEW.nr_03_a <=> OLD.nr_03_a) THEN DO GET_LOCK('" + lock + "', 60); "
                     "DO RELEASE_LOCK('" + lock + "'); END IF; END");
  ASSERT_EQ(f.servidor.select("SELECT GET_LOCK('" + lock + "', 0)").at(0).at(0), "1");

  // Attempts spent earlier in the program's life stay spent.
  Tentativas = 7;
  f.program.environment.pause = {10, 20ms};
  // The lost link, then two refusals; the server comes back during the third pause.
  bool startedInsideThePause = false;
  tap.onError = [&](std::size_t count) {
    if (count == 3) {
      QTimer::singleShot(0, [&] {
        startedInsideThePause = f.program.gate.busy();
        server.start();
      });
    }
  };

  std::string nr02AtKill, nr03AtKill;
  Killer killer(
      server,
      [&] {
        const auto waiting = f.servidor.select(
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'User lock' AND INFO LIKE "
            "'%GET_LOCK(''" + lock + "''%'");
        if (waiting.at(0).at(0) != "1") return false;
        nr02AtKill = f.pgmq(row, "nr_02_a");
        nr03AtKill = f.pgmq(row, "nr_03_a");
        return true;
      },
      [&] { f.servidor.select("SELECT RELEASE_LOCK('" + lock + "')"); });
  f.click();
  killer.join();

  ASSERT_TRUE(killer.killed) << killer.failure;
  EXPECT_EQ(nr02AtKill, "1");
  EXPECT_EQ(nr03AtKill, "-1");
  // Whether the first failure is a read or a write error depends on what the client had queued.
  ASSERT_EQ(tap.codes.size(), 3u);
  EXPECT_TRUE(tap.codes[0] == kReadError || tap.codes[0] == kWriteError) << tap.codes[0];
  EXPECT_EQ(tap.codes[1], kNetworkError);
  EXPECT_EQ(tap.codes[2], kNetworkError);
  EXPECT_TRUE(startedInsideThePause);
  EXPECT_EQ(Tentativas, 10);
  EXPECT_TRUE(f.program.dialogs.shown.empty());
  EXPECT_EQ(f.program.terminations, 0);
  EXPECT_TRUE(f.dm->IBODatabase.Connected());
  for (const auto& column : kIndicatorColumns) {
    const bool counted = column == "nr_02_a" || column == "nr_02_c" || column == "nr_04_a";
    EXPECT_EQ(f.pgmq(row, column), counted ? "1" : "0") << column;
  }
  EXPECT_NE(f.pgmq(row, "dt_atualizacao"), "NULL");
  const auto lines = f.program.logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Aguardando a próxima transmissão...");

  // The next click runs on the new attachment: no error, no pause, no attempt.
  f.servidor.execute("DROP TRIGGER pgmq_espera");
  resetPgmq(f);
  f.click();
  EXPECT_EQ(tap.codes.size(), 3u);
  EXPECT_EQ(Tentativas, 10);
  EXPECT_EQ(f.pgmq(row, "nr_04_a"), "1");
  EXPECT_NE(f.pgmq(row, "dt_atualizacao"), "NULL");
}

// The server dies while a statement that has been prepared and opened is being counted. The
// connection drops the dead attachment and the retry attaches anew once the server is back, but
// the statement has nothing left to count on: that run ends with the failure in a message box,
// and the next click completes on the new attachment.
TEST_F(FirebirdServerTest, ServerKilledDuringACountEndsThatRunAndTheNextClickCompletes) {
  server.start();
  RunFixture f;
  serveOperatorDatabase(f, server);
  ErrorTap tap(*f.dm);
  // 3,000 service orders of type '06', each joined with 3,000 rows of its customer: counting
  // nr_02_a's nine million rows keeps the server busy for seconds, long enough to see it there.
  f.operadora->execute("INSERT INTO CAB_TIPOSATENDIMENTO VALUES (4, '06')");
  f.operadora->execute(
      "EXECUTE BLOCK AS DECLARE VARIABLE I INTEGER = 1; BEGIN WHILE (I <= 3000) DO BEGIN "
      "INSERT INTO CTR_CLIENTES VALUES (1, 'F'); "
      "INSERT INTO CAB_ATENDIMENTOS VALUES (:I, 4, 1, 'C', 'E', NULL, NULL, '01/10/2025 08:00:00', NULL, "
      "'01/11/2025 08:00:00'); I = I + 1; END END");
  const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  resetPgmq(f);

  f.program.environment.pause = {10, 20ms};
  tap.onError = [&](std::size_t count) {
    if (count == 1) QTimer::singleShot(0, [&] { server.start(); });
  };
  // The count is the one statement of the program that wraps another in a derived table.
  Killer killer(server, [&] {
    return f.operadora->scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                               "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                               "AND MON$SQL_TEXT STARTING WITH 'SELECT COUNT(*) FROM (' "
                               "AND MON$SQL_TEXT CONTAINING 'DT_TERMINO-DT_AGENDAMENTO <= 15'") == 1;
  });
  f.click();
  killer.join();

  ASSERT_TRUE(killer.killed) << killer.failure;
  ASSERT_EQ(tap.codes.size(), 1u);
  EXPECT_TRUE(tap.codes[0] == kReadError || tap.codes[0] == kWriteError) << tap.codes[0];
  EXPECT_EQ(Tentativas, 2);
  EXPECT_EQ(f.program.terminations, 0);
  EXPECT_TRUE(f.dm->IBODatabase.Connected());
  ASSERT_EQ(f.program.dialogs.shown.size(), 1u);
  EXPECT_EQ(f.program.dialogs.shown[0].kind, "exception");
  EXPECT_EQ(f.program.dialogs.shown[0].text, "Falha ao executar a sentença.");
  EXPECT_EQ(f.pgmq(row, "nr_01"), "0");
  EXPECT_EQ(f.pgmq(row, "nr_02_a"), "-1");
  EXPECT_EQ(f.pgmq(row, "dt_atualizacao"), "NULL");

  // One customer row left: nr_02_a counts each service order once.
  f.operadora->release();  // its attachment died with the server
  f.operadora->execute("DELETE FROM CTR_CLIENTES");
  f.operadora->execute("INSERT INTO CTR_CLIENTES VALUES (1, 'F')");
  f.program.dialogs.shown.clear();
  f.click();
  EXPECT_TRUE(f.program.dialogs.shown.empty());
  EXPECT_EQ(tap.codes.size(), 1u);
  EXPECT_EQ(Tentativas, 2);
  EXPECT_EQ(f.pgmq(row, "nr_02_a"), "3000");
  EXPECT_EQ(f.pgmq(row, "nr_02_c"), "3000");
  EXPECT_NE(f.pgmq(row, "dt_atualizacao"), "NULL");
}

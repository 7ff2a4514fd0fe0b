#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/firebird/Query.h"
#include "support/FirebirdFixture.h"
#include "support/ProgramHarness.h"
#include "support/RunFixture.h"
#include "support/TempFolder.h"

using namespace quorbel;
using namespace std::chrono_literals;

namespace {

const std::string kScript =
    (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" / "firebird-server.sh")
        .string();

// What the client reports on an attachment whose server process has died: "error reading data"
// or "error writing data" for the first call, and "error writing data" for every later one, which
// the client no longer even sends.
constexpr std::int32_t kReadError = 335544726;   // isc_net_read_err
constexpr std::int32_t kWriteError = 335544727;  // isc_net_write_err
// isc_network_error: a connection refused, here by a server that is down.
constexpr std::int32_t kNetworkError = 335544721;

// A SYSDBA password of its own for every test, handed to the server script and to the client
// library through the environment only; the previous value comes back afterwards.
class RandomPassword {
 public:
  RandomPassword() {
    if (const char* old = std::getenv("ISC_PASSWORD")) previous_ = old;
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string password;
    for (int i = 0; i < 24; ++i) password += kAlphabet[pick(random)];
    setenv("ISC_PASSWORD", password.c_str(), 1);
  }
  RandomPassword(const RandomPassword&) = delete;
  RandomPassword& operator=(const RandomPassword&) = delete;
  ~RandomPassword() {
    if (previous_)
      setenv("ISC_PASSWORD", previous_->c_str(), 1);
    else
      unsetenv("ISC_PASSWORD");
  }

 private:
  std::optional<std::string> previous_;
};

// A loopback port nobody listens on right now.
int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  if (!bound) throw std::runtime_error("cannot bind a loopback port");
  return ntohs(address.sin_port);
}

// A private server from scripts/firebird-server.sh on a free loopback port. Its folder holds the
// instance (configuration, security database, locks) and the test's databases; the guard stops
// the server before the folder goes.
class FirebirdServer {
 public:
  FirebirdServer() : port_(freeLoopbackPort()) {}
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;
  ~FirebirdServer() { run("stop"); }

  void start() const {
    if (!run("start")) throw std::runtime_error("scripts/firebird-server.sh start failed");
  }
  void stop() const {
    if (!run("stop")) throw std::runtime_error("scripts/firebird-server.sh stop failed");
  }
  // Ends the server process at once, as a crash would, and waits until it is gone (its sockets
  // are closed by then).
  void kill() const {
    std::ifstream in(folder_.file("firebird.pid"));
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) throw std::runtime_error("the server has no pid file");
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 1000 && !gone(pid); ++i) std::this_thread::sleep_for(10ms);
    if (!gone(pid)) throw std::runtime_error("the killed server does not end");
  }

  // The attach string of a database file in the server's folder, through the server.
  std::string remote(const std::string& name) const {
    return "127.0.0.1/" + std::to_string(port_) + ":" + folder_.file(name);
  }

 private:
  bool run(const char* action) const {
    const std::string command = kScript + " " + action + " " + std::to_string(port_) + " " + folder_.path();
    return std::system(command.c_str()) == 0;
  }
  // No process, or one that only waits to be reaped.
  static bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    return paren == std::string::npos || text.compare(paren + 2, 1, "Z") == 0;
  }

  TempFolder folder_;
  int port_;
};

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

// The server dies while a run is between two groups. The client reports the loss as "error
// reading data" or "error writing data"; each failing preparation costs a pause and an attempt,
// the retry finds the connection still attached and attaches nothing, and once the budget is
// spent the program shows the connection-refused message and ends, with the groups posted
// before still on the indicator server.
TEST_F(FirebirdServerTest, ServerKilledBetweenGroupsSpendsTheBudgetWithoutANewAttachment) {
  server.start();
  RunFixture f;
  // Serve the operator database through the server instead of the embedded engine.
  f.dm->IBODatabase.Disconnect();
  f.operadora = std::make_unique<FirebirdFixtureDb>(server.remote("operadora.fdb"));
  f.dm->FCaminhoDados = server.remote("operadora.fdb");
  f.dm->tmrConexaoTimer();
  ASSERT_TRUE(f.dm->IBODatabase.Connected());
  ErrorTap tap(*f.dm);

  const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  const std::vector<std::string> first = {"nr_01", "nr_02_a", "nr_02_b", "nr_02_c", "nr_03_a", "nr_03_b", "nr_03_c"};
  const std::vector<std::string> later = {"nr_04_a", "nr_04_b", "nr_04_c", "nr_05_a", "nr_05_b", "nr_08_a",
                                          "nr_09_a", "nr_09_b", "nr_09_c", "nr_10_a", "nr_10_b", "nr_10_c"};
  std::string reset = "UPDATE pgmq SET dt_atualizacao = NULL";
  for (const auto& column : first) reset += ", " + column + " = -1";
  for (const auto& column : later) reset += ", " + column + " = -1";
  f.servidor.execute(reset);

  // The post of the nr_03 group waits on a lock this test holds, so the server dies at a known
  // point: nr_01 and nr_02 written, nr_03 counted and being written, nr_04 not yet counted.
  const std::string lock = f.servidor.database();
  f.servidor.execute("CREATE TRIGGER pgmq_espera BEFORE UPDATE ON pgmq FOR EACH ROW BEGIN "
                     "IF NOT (NEW.nr_03_a <=> OLD.nr_03_a) THEN DO GET_LOCK('" + lock + "', 60); "
                     "DO RELEASE_LOCK('" + lock + "'); END IF; END");
  ASSERT_EQ(f.servidor.select("SELECT GET_LOCK('" + lock + "', 0)").at(0).at(0), "1");

  // One attempt before the end of the budget, so that the test sees one paused retry and then
  // the end instead of pausing through the whole budget.
  Tentativas = 49;

  std::atomic<bool> killedWhileWaiting{false};
  std::string nr02AtKill, nr03AtKill, failure;
  std::thread killer([&] {
    try {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < deadline) {
        const auto waiting = f.servidor.select(
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE = 'User lock' AND INFO LIKE "
            "'%GET_LOCK(''" + lock + "''%'");
        if (waiting.at(0).at(0) == "1") {
          nr02AtKill = f.pgmq(row, "nr_02_a");
          nr03AtKill = f.pgmq(row, "nr_03_a");
          server.kill();
          killedWhileWaiting = true;
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    try {
      f.servidor.select("SELECT RELEASE_LOCK('" + lock + "')");
    } catch (const std::exception& e) {
      failure += e.what();
    }
  });
  f.click();
  killer.join();

  ASSERT_TRUE(killedWhileWaiting) << failure;
  EXPECT_EQ(nr02AtKill, "0");
  EXPECT_EQ(nr03AtKill, "-1");
  // The nr_04 count is the first statement on the dead connection. Whether the first failure is
  // a read or a write error depends on what the client had queued; the second always finds the
  // connection marked broken. The first costs the last pause and attempt; the second finds the
  // budget spent: the message and the end of the program.
  ASSERT_EQ(tap.codes.size(), 2u);
  EXPECT_TRUE(tap.codes[0] == kReadError || tap.codes[0] == kWriteError) << tap.codes[0];
  EXPECT_EQ(tap.codes[1], kWriteError);
  EXPECT_EQ(Tentativas, 50);
  ASSERT_GE(f.program.dialogs.shown.size(), 1u);
  EXPECT_EQ(f.program.dialogs.shown[0].kind, "plain");
  EXPECT_EQ(f.program.dialogs.shown[0].text, TdtmSistemaTimer::kConnectionRefused);
  EXPECT_EQ(f.program.terminations, 1);
  EXPECT_TRUE(f.dm->IBODatabase.Connected()) << "the retry must not attach again";
  for (const auto& column : first) EXPECT_EQ(f.pgmq(row, column), "0") << column;
  for (const auto& column : later) EXPECT_EQ(f.pgmq(row, column), "-1") << column;
  EXPECT_EQ(f.pgmq(row, "dt_atualizacao"), "NULL");
}

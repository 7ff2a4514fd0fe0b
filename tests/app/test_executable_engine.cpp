#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/FirebirdFixture.h"
#include "support/MariaDbFixture.h"
#include "support/TempFolder.h"
#include "support/XSession.h"

// The embedded engine works inside the program on lock files that every local Firebird user of the
// machine shares. Asked to end while its thread works there, the program lets the engine finish:
// ended under it, it could leave a mutex of those files locked for good, and every later attach of
// any process with the same lock folder would hang on it.

namespace {

// From the signal to the end of the process.
constexpr int kEndMs = 3000;

std::string contentOf(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeProgramFolder(const TempFolder& folder, const std::string& database) {
  installProgram(folder.path());
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + database + "\n");
}

}  // namespace

// One instance is held inside its attach with a mutex of the engine's shared trace file locked, while
// a second instance works on another database with the same lock folder. Asked to end, the first
// waits for its attach, past the grace, and ends once the attach has returned; the lock files stay
// usable: a new start attaches and completes a run, and the second instance ends in its orderly way.
TEST(ExecutableEngine, SignalDuringAnAttachWaitsForItAndLeavesTheSharedLockFilesUsable) {
  XSession x;
  TempFolder first;
  TempFolder second;
  FirebirdFixtureDb firstDb(first.file("operadora.fdb"));
  firstDb.release();
  FirebirdFixtureDb secondDb(second.file("operadora.fdb"));
  secondDb.release();
  writeProgramFolder(first, firstDb.path());
  writeProgramFolder(second, secondDb.path());
  MariaDbFixture server;
  server.createPgmq();
  server.execute(
      "INSERT INTO pgmq (tx_aps, tp_situacao, dt_inicio, dt_termino) VALUES ('Centro', 'C', '2025-03-01', "
      "'2025-03-31')");
  first.writeFile("pgmq.ini", "[Servidor]\nHostName=127.0.0.1\nDatabase=" + server.database() +
                                  "\nUser=" + server.settings().user + "\nPassword=" + server.settings().password +
                                  "\n[APS]\nNome=Centro\n");

  // The programs' engines share a lock folder of this test's own: should its files be left locked,
  // only this test stalls.
  const TempFolder locks;
  QProcessEnvironment engine;
  engine.insert("FIREBIRD_LOCK", QString::fromStdString(locks.path()));

  ProgramProcess other(x, second.path(), {}, engine);
  ASSERT_TRUE(XSession::waitUntil([&] { return other.holdsOpen(secondDb.path()); }, XSession::kLongMs));

  const TempFolder hold;
  QProcessEnvironment held = preloading(engine, QUORBEL_HOLD_ENGINE_LOCK);
  held.insert("QUORBEL_HOLD_LOCK_IN", "fb12_trace");
  held.insert("QUORBEL_HOLD_FOLDER", QString::fromStdString(hold.path()));
  {
    ProgramProcess program(x, first.path(), {}, held);
    ASSERT_TRUE(XSession::waitUntil([&] { return !contentOf(hold.file("held")).empty(); }, XSession::kLongMs));
    // The program's own thread, inside the attach that the connection timer starts.
    EXPECT_EQ(contentOf(hold.file("held")), "main");
    program.sendSignal(SIGTERM);
    // The grace has come and waits for the engine.
    bool ended = false;
    EXPECT_TRUE(XSession::waitUntil(
        [&] {
          ended = program.waitForExit(0);
          return ended || program.endWaitsForTheEngine();
        },
        XSession::kLongMs));
    EXPECT_FALSE(ended) << "the process ended inside the engine";
    hold.writeFile("release", "");
    ASSERT_TRUE(program.waitForExit(XSession::kLongMs));
    EXPECT_EQ(program.exitCode(), 0);
    // Said once, when the grace came, as it is: the process runs on until the engine's call is over.
    EXPECT_EQ(program.endMessages(),
              std::vector<std::string>{"quorbel: the program did not end within 2000 ms of being asked to; waiting "
                                       "for the embedded Firebird engine to finish its call, then ending the process"});
  }
  {
    ProgramProcess program(x, first.path(), {"MANUAL"}, engine);
    EXPECT_TRUE(XSession::waitUntil(
        [&] { return server.select("SELECT dt_atualizacao FROM pgmq").at(0).at(0).has_value(); }, XSession::kLongMs))
        << "a new start does not complete a run";
    program.sendSignal(SIGTERM);
    EXPECT_TRUE(program.waitForExit(kEndMs));
    EXPECT_EQ(program.exitCode(), 0);
  }
  other.sendSignal(SIGTERM);
  ASSERT_TRUE(other.waitForExit(kEndMs));
  EXPECT_EQ(other.exitCode(), 0);
  EXPECT_FALSE(other.endedByTheGrace());
}

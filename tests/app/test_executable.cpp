#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include "support/FirebirdFixture.h"
#include "support/MariaDbFixture.h"
#include "support/TempFolder.h"
#include "support/XSession.h"

// The real executable, started on a private X display with a window manager and a
// notification area, and driven with xdotool as a person would.

namespace {

const QString kMainWindow = "^Quorbel - Vers";

class Executable : public ::testing::Test {
 protected:
  void SetUp() override { installProgram(folder.path()); }
  TempFolder folder;
  XSession x;
};

}  // namespace

TEST_F(Executable, MissingLocationShowsTheErrorDialogAndExitsWithZero) {
  ProgramProcess program(x, folder.path(), {"MANUAL"});
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed("^Error$").empty(); }, 15000));
  // The dialog is the program's only window: no main window, no icon.
  QThread::msleep(1500);
  EXPECT_TRUE(x.visibleWindowsNamed(kMainWindow).empty());
  EXPECT_EQ(x.visibleProgramWindows().size(), 1u);
  x.pressKey(x.visibleWindowsNamed("^Error$").front(), "Return");
  ASSERT_TRUE(program.waitForExit(10000));
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(Executable, ManualStartShowsTheWindowAndClosingItExitsWithZero) {
  FirebirdFixtureDb db(folder.file("operadora.fdb"));
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + db.path() + "\n");
  ProgramProcess program(x, folder.path(), {"manual"});
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed(kMainWindow).empty(); }, 15000));
  // The window and the icon.
  EXPECT_TRUE(XSession::waitUntil([&] { return x.visibleProgramWindows().size() == 2; }, 5000));
  x.pressKey(x.visibleWindowsNamed(kMainWindow).front(), "alt+F4");
  ASSERT_TRUE(program.waitForExit(10000));
  EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(Executable, IconShowsTheWindowAndTheButtonRunsACompleteRun) {
  FirebirdFixtureDb db(folder.file("operadora.fdb"));
  db.execute(
      "INSERT INTO CAB_INTERRUPCOES (ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO) "
      "VALUES (1, 'C', '03/01/2025 08:00:00', '03/02/2025 20:00:00')");
  MariaDbFixture server;
  server.createPgmq();
  server.execute("INSERT INTO pgmq (tx_aps, tp_situacao, dt_inicio, dt_termino) VALUES ('Centro', 'C', '2025-03-01', '2025-03-31')");
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + db.path() + "\n");
  folder.writeFile("pgmq.ini", "[Servidor]\nHostName=127.0.0.1\nDatabase=" + server.database() + "\nUser=" +
                                   server.settings().user + "\nPassword=" + server.settings().password +
                                   "\n[APS]\nNome=Centro\n");
  db.release();
  ProgramProcess program(x, folder.path(), {"MANUAL2"});

  // Started hidden: only the icon.
  ASSERT_TRUE(XSession::waitUntil([&] { return x.visibleProgramWindows().size() == 1; }, 15000));
  QThread::msleep(1500);
  EXPECT_TRUE(x.visibleWindowsNamed(kMainWindow).empty());
  const auto icon = x.visibleProgramWindows();
  ASSERT_EQ(icon.size(), 1u);

  // A single click shows the window once the double-click time has passed.
  x.clickWindow(icon.front());
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed(kMainWindow).empty(); }, 5000));
  const QString window = x.visibleWindowsNamed(kMainWindow).front();

  // "Transmitir Dados" (at 395,302, 94 x 25 at 96 dpi) starts a complete run at once.
  x.run("xdotool", {"mousemove", "--sync", "--window", window, "440", "314"});
  x.run("xdotool", {"click", "1"});
  ASSERT_TRUE(XSession::waitUntil(
      [&] { return server.select("SELECT dt_atualizacao FROM pgmq").at(0).at(0).has_value(); }, 20000));
  const auto row = server.select("SELECT nr_09_b, nr_01, nr_10_c FROM pgmq").at(0);
  EXPECT_EQ(row.at(0).value_or("NULL"), "1");
  EXPECT_EQ(row.at(1).value_or("NULL"), "0");
  EXPECT_EQ(row.at(2).value_or("NULL"), "0");
  QThread::msleep(500);
  x.run("import", {"-window", window, "quorbel-after-run.png"}, 20000);  // kept in the build's test folder

  x.pressKey(window, "alt+F4");
  ASSERT_TRUE(program.waitForExit(10000));
  EXPECT_EQ(program.exitCode(), 0);
}

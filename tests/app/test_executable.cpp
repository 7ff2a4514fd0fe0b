#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>

#include "support/FirebirdFixture.h"
#include "support/MariaDbFixture.h"
#include "support/Loopback.h"
#include "support/TempFolder.h"
#include "support/XSession.h"

// The real executable, started on a private X display with a window manager and a
// notification area, and driven with xdotool as a person would.

namespace {

const QString kMainWindow = "^Quorbel - Vers";

class Executable : public ::testing::Test {
 protected:
  void SetUp() override { installProgram(folder.path()); }

  // An indicator database with the service area's row to fill for March 2025, named in pgmq.ini.
  MariaDbFixture& useIndicatorServer() {
    indicator = std::make_unique<MariaDbFixture>();
    indicator->createPgmq();
    indicator->execute(
        "INSERT INTO pgmq (tx_aps, tp_situacao, dt_inicio, dt_termino) VALUES ('Centro', 'C', '2025-03-01', "
        "'2025-03-31')");
    folder.writeFile("pgmq.ini", "[Servidor]\nHostName=127.0.0.1\nDatabase=" + indicator->database() + "\nUser=" +
                                     indicator->settings().user + "\nPassword=" + indicator->settings().password +
                                     "\n[APS]\nNome=Centro\n");
    return *indicator;
  }

  TempFolder folder;
  XSession x;
  std::unique_ptr<MariaDbFixture> indicator;
};

}  // namespace

TEST_F(Executable, MissingLocationShowsTheErrorDialogAndExitsWithZero) {
  ProgramProcess program(x, folder.path(), {"MANUAL"});
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed("^Error$").empty(); }, XSession::kLongMs));
  // The dialog is the program's only window: no main window, no icon. Windows are mapped in the
  // order the program asks for them, so one made before the dialog would be visible by now.
  EXPECT_TRUE(x.visibleWindowsNamed(kMainWindow).empty());
  EXPECT_EQ(x.visibleProgramWindows().size(), 1u);
  x.pressKey(x.visibleWindowsNamed("^Error$").front(), "Return");
  ASSERT_TRUE(program.waitForExit(XSession::kLongMs));
  EXPECT_EQ(program.exitCode(), 0);
}

namespace {

struct StartCase {
  const char* name;
  QStringList arguments;
  bool shown;
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class ExecutableStart : public Executable, public ::testing::WithParamInterface<StartCase> {};

}  // namespace

// Only a first argument "MANUAL" shows the window at start, and the first argument is the one
// given: Qt's own options (-reverse) count, although Qt takes them out of the command line.
TEST_P(ExecutableStart, FirstArgumentManualShowsTheWindowAndClosingItExitsWithZero) {
  const StartCase& c = GetParam();
  FirebirdFixtureDb db(folder.file("operadora.fdb"));
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + db.path() + "\n");
  ProgramProcess program(x, folder.path(), c.arguments);
  const auto mainWindowShown = [&] { return !x.visibleWindowsNamed(kMainWindow).empty(); };
  if (c.shown) {
    ASSERT_TRUE(XSession::waitUntil(mainWindowShown, XSession::kLongMs));
    // The window and the icon.
    EXPECT_TRUE(XSession::waitUntil([&] { return x.visibleProgramWindows().size() == 2; }, XSession::kLongMs));
  } else {
    // Only the icon; the window is shown (if at all) before the icon appears.
    ASSERT_TRUE(XSession::waitUntil([&] { return x.visibleProgramWindows().size() == 1; }, XSession::kLongMs));
    EXPECT_FALSE(XSession::waitUntil(mainWindowShown, 1500));
    x.clickWindow(x.visibleProgramWindows().front());
    ASSERT_TRUE(XSession::waitUntil(mainWindowShown, XSession::kLongMs));
  }
  x.closeWindow(x.visibleWindowsNamed(kMainWindow).front());
  ASSERT_TRUE(program.waitForExit(XSession::kLongMs));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(program.endedByTheGrace());
}

INSTANTIATE_TEST_SUITE_P(Arguments, ExecutableStart,
                         ::testing::Values(StartCase{"manual", {"manual"}, true},
                                           StartCase{"reverse_then_MANUAL", {"-reverse", "MANUAL"}, false}),
                         [](const auto& row) { return std::string(row.param.name); });

namespace {

enum class UnderWay { Pause, Idle, MissingConfigurationBox };

struct EndCase {
  const char* name;
  UnderWay underWay;
  int signal;  // 0: the main window is closed
};
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class ExecutableEnd : public Executable, public ::testing::WithParamInterface<EndCase> {};

}  // namespace

// Closing the window and the signals that ask a process to end stop the program within seconds, in
// its orderly way (not by the grace), with exit code 0, whatever it is doing: pausing between
// attempts on a refused operator database (otherwise some two minutes of nested pauses), idle with
// the embedded engine attached (the Firebird client installs signal handlers of its own), or
// showing a message box.
TEST_P(ExecutableEnd, EndsWithinSecondsWithExitCodeZero) {
  const EndCase& c = GetParam();
  std::unique_ptr<FirebirdFixtureDb> db;
  if (c.underWay == UnderWay::Pause) {
    folder.writeFile("sistema.ini", "[Dados]\nDir=" + refusedFirebirdLocation() + "\n");
  } else if (c.underWay == UnderWay::Idle) {
    db = std::make_unique<FirebirdFixtureDb>(folder.file("operadora.fdb"));
    db->release();
    folder.writeFile("sistema.ini", "[Dados]\nDir=" + db->path() + "\n");
  }
  // Hidden and with the hourly timer, unless the window is to be closed.
  ProgramProcess program(x, folder.path(), c.signal == 0 ? QStringList{"MANUAL"} : QStringList{});
  const auto underWay = [&] {
    switch (c.underWay) {
      // The client is loaded for the first attempt, which the closed port fails at once.
      case UnderWay::Pause: return program.hasLoaded("libfbclient");
      case UnderWay::Idle: return program.holdsOpen(db->path());
      case UnderWay::MissingConfigurationBox: return !x.visibleWindowsNamed("^Error$").empty();
    }
    return false;
  };
  ASSERT_TRUE(XSession::waitUntil(underWay, XSession::kLongMs));
  if (c.signal == 0) {
    ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed(kMainWindow).empty(); }, XSession::kLongMs));
    x.closeWindow(x.visibleWindowsNamed(kMainWindow).front());
  } else {
    program.sendSignal(c.signal);
  }
  ASSERT_TRUE(program.waitForExit(5000));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(program.endedByTheGrace());
}

INSTANTIATE_TEST_SUITE_P(Requests, ExecutableEnd,
                         ::testing::Values(EndCase{"window_closed_during_pause", UnderWay::Pause, 0},
                                           EndCase{"SIGTERM_during_pause", UnderWay::Pause, SIGTERM},
                                           EndCase{"SIGINT_during_pause", UnderWay::Pause, SIGINT},
                                           EndCase{"SIGHUP_during_pause", UnderWay::Pause, SIGHUP},
                                           EndCase{"SIGTERM_idle_attached", UnderWay::Idle, SIGTERM},
                                           EndCase{"SIGINT_idle_attached", UnderWay::Idle, SIGINT},
                                           EndCase{"SIGHUP_idle_attached", UnderWay::Idle, SIGHUP},
                                           EndCase{"SIGTERM_missing_configuration_box",
                                                   UnderWay::MissingConfigurationBox, SIGTERM}),
                         [](const auto& row) { return std::string(row.param.name); });

// A signal that was ignored when the program started (SIGHUP under nohup, SIGINT for a background
// job of a non-interactive shell) stays ignored, also once the Firebird client has installed its own
// handler for SIGINT: the program takes the signals, runs on and completes the next run. SIGTERM
// still ends it in its orderly way.
TEST_F(Executable, SignalsIgnoredAtStartStayIgnored) {
  FirebirdFixtureDb db(folder.file("operadora.fdb"));
  db.release();
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + db.path() + "\n");
  MariaDbFixture& server = useIndicatorServer();
  const auto stamped = [&] { return server.select("SELECT dt_atualizacao FROM pgmq").at(0).at(0).has_value(); };

  ProgramProcess program(x, folder.path(), {"MANUAL"}, {}, {SIGHUP, SIGINT});
  // The first run has loaded the Firebird client and attached the local database.
  ASSERT_TRUE(XSession::waitUntil(stamped, XSession::kLongMs));
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed(kMainWindow).empty(); }, XSession::kLongMs));
  const QString window = x.visibleWindowsNamed(kMainWindow).front();
  server.execute("UPDATE pgmq SET dt_atualizacao = NULL");
  program.sendSignal(SIGHUP);
  program.sendSignal(SIGINT);
  ASSERT_TRUE(XSession::waitUntil([&] { return !program.signalPending(SIGHUP) && !program.signalPending(SIGINT); },
                                  XSession::kLongMs));
  // An end asked for would let no run start.
  x.clickTransmitirDados(window);
  ASSERT_TRUE(XSession::waitUntil(stamped, XSession::kLongMs)) << "the program no longer runs";
  ASSERT_TRUE(program.running());
  program.sendSignal(SIGTERM);
  ASSERT_TRUE(program.waitForExit(XSession::kLongMs));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(program.endedByTheGrace());
}

TEST_F(Executable, IconShowsTheWindowAndTheButtonRunsACompleteRun) {
  FirebirdFixtureDb db(folder.file("operadora.fdb"));
  db.execute(
      "INSERT INTO CAB_INTERRUPCOES (ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO) "
      "VALUES (1, 'C', '03/01/2025 08:00:00', '03/02/2025 20:00:00')");
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + db.path() + "\n");
  MariaDbFixture& server = useIndicatorServer();
  db.release();
  ProgramProcess program(x, folder.path(), {"MANUAL2"});

  // Started hidden: only the icon, also once the operator database is attached (a second after
  // the event loop started, which shows the window first when it is to be shown).
  ASSERT_TRUE(XSession::waitUntil([&] { return program.holdsOpen(db.path()); }, XSession::kLongMs));
  ASSERT_TRUE(XSession::waitUntil([&] { return x.visibleProgramWindows().size() == 1; }, XSession::kLongMs));
  EXPECT_TRUE(x.visibleWindowsNamed(kMainWindow).empty());
  const auto icon = x.visibleProgramWindows();
  ASSERT_EQ(icon.size(), 1u);

  // A single click shows the window once the double-click time has passed.
  x.clickWindow(icon.front());
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed(kMainWindow).empty(); }, XSession::kLongMs));
  const QString window = x.visibleWindowsNamed(kMainWindow).front();

  // "Transmitir Dados" starts a complete run at once.
  x.clickTransmitirDados(window);
  ASSERT_TRUE(XSession::waitUntil(
      [&] { return server.select("SELECT dt_atualizacao FROM pgmq").at(0).at(0).has_value(); }, XSession::kLongMs));
  const auto row = server.select("SELECT nr_09_b, nr_01, nr_10_c FROM pgmq").at(0);
  EXPECT_EQ(row.at(0).value_or("NULL"), "1");
  EXPECT_EQ(row.at(1).value_or("NULL"), "0");
  EXPECT_EQ(row.at(2).value_or("NULL"), "0");
  x.run("import", {"-window", window, "quorbel-after-run.png"}, 20000);  // kept in the build's test folder

  x.closeWindow(window);
  ASSERT_TRUE(program.waitForExit(XSession::kLongMs));
  EXPECT_EQ(program.exitCode(), 0);
}

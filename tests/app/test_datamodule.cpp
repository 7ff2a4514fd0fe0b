/*
 * Drives TdtmSistemaTimer through a ProgramHarness that records dialogs, terminations and log
 * lines instead of showing them or ending the process. Creation reads the database location from
 * sistema.ini, arms tmrConexao and leaves the attempt count in Tentativas, which the tests set or
 * check directly. Connection failures reach IBODatabaseError, which pauses and retries until 50
 * attempts are counted and then shows a message chosen by the error code. The last test checks
 * that the pause keeps the tray icon working while the RunGate holds clicks and timer ticks back.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/core/Exceptions.h"
#include "support/ErrorOf.h"
#include "support/FirebirdFixture.h"
#include "support/Loopback.h"
#include "support/ProgramHarness.h"

using namespace quorbel;

namespace {

// A location whose port refuses connections, so that every attempt against it fails with the
// network error below.
const std::string kClosedPort = refusedFirebirdLocation();
// isc_network_error: what the client reports for a refused connection.
constexpr std::int32_t kNetworkError = 335544721;

}  // namespace

// Every case lacks a usable Dir in section Dados, so creation must show one error dialog, end the
// program once, and neither arm the connection timer nor count an attempt.
TEST(DataModuleCreate, MissingLocationEndsWithTheErrorDialog) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no sistema.ini at all
  };
  const Case cases[] = {
      {"no file", nullptr},
      {"no section", "[Outros]\nDir=/x.fdb\n"},
      {"no key", "[Dados]\nDiretorio=/x.fdb\n"},
      {"empty value", "[Dados]\nDir=\n"},
      {"blanks only", "[Dados]\nDir=    \n"},
  };
  // Each case builds a fresh harness so that its dialogs and terminations start empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHarness program;
    if (c.content) program.folder.writeFile("sistema.ini", c.content);
    // Set to zero so that the zero checked below can only have been left by this creation.
    Tentativas = 0;
    TdtmSistemaTimer& dm = program.createDataModule();
    ASSERT_EQ(program.dialogs.shown.size(), 1u);
    EXPECT_EQ(program.dialogs.shown[0].kind, "error");
    EXPECT_EQ(program.dialogs.shown[0].text,
              "Não foi encontrado o arquivo de configuração SISTEMA.INI.\r\r"
              "Por favor verifique o diretório do executável ou as propriedades do atalho.");
    EXPECT_EQ(program.terminations, 1);
    EXPECT_FALSE(dm.tmrConexao.isActive());
    EXPECT_EQ(Tentativas, 0);
  }
}

// The file, section and key names differ in case from the cases above yet are found, and the
// blanks around the value are dropped while its own case is kept.
TEST(DataModuleCreate, LocationIsTakenUnchangedAndTheConnectionTimerArmed) {
  ProgramHarness program;
  program.folder.writeFile("SISTEMA.INI", "[DADOS]\nDIR= server:/srv/Operadora.FDB \n");
  TdtmSistemaTimer& dm = program.createDataModule();
  EXPECT_TRUE(program.dialogs.shown.empty());
  EXPECT_EQ(program.terminations, 0);
  // FDiretorio is the folder in which sistema.ini was read.
  EXPECT_EQ(dm.FDiretorio, program.folder.path());
  EXPECT_EQ(dm.FCaminhoDados, "server:/srv/Operadora.FDB");
  EXPECT_EQ(Tentativas, 1);
  EXPECT_TRUE(dm.tmrConexao.isActive());
  // The first attempt is due one second after creation and is already counted as attempt 1.
  EXPECT_EQ(dm.tmrConexao.interval(), 1000);
  // Creation only arms the timer; nothing attaches before it fires.
  EXPECT_FALSE(dm.IBODatabase.Connected());
}

// No direct call here: the connection comes only from the armed timer firing in the event loop.
TEST(OperatorConnection, LocalDatabaseConnectsAtTheFirstAttemptAboutOneSecondAfterStart) {
  ProgramHarness program;
  FirebirdFixtureDb db(program.folder.file("operadora.fdb"));
  program.writeSistemaIni(db.path());
  TdtmSistemaTimer& dm = program.createDataModule();
  ErrorTap tap(dm);
  QElapsedTimer sinceStart;
  sinceStart.start();
  ASSERT_TRUE(ProgramHarness::processEventsUntil([&] { return dm.IBODatabase.Connected(); }, 10000));
  EXPECT_GE(sinceStart.elapsed(), 950);  // the timer's coarse accuracy: up to 5% early
  // Once connected, the timer is no longer active, so no further attempt is made.
  EXPECT_FALSE(dm.tmrConexao.isActive());
  EXPECT_TRUE(tap.codes.empty());
  EXPECT_EQ(Tentativas, 1);
  EXPECT_TRUE(program.dialogs.shown.empty());
}

// A missing file is reported once and not treated as a network failure: no pause, no retry, no
// dialog, and the count stays at 1.
TEST(OperatorConnection, WrongPathIsOneSilentAttemptAndTheNextStatementAttachesAgain) {
  ProgramHarness program;
  program.writeSistemaIni(program.folder.file("missing.fdb"));
  TdtmSistemaTimer& dm = program.createDataModule();
  ErrorTap tap(dm);
  // Calling the timer's slot directly runs the attempt now instead of waiting a second for it.
  dm.tmrConexaoTimer();
  EXPECT_EQ(tap.codes.size(), 1u);
  EXPECT_FALSE(dm.IBODatabase.Connected());
  EXPECT_TRUE(program.dialogs.shown.empty());
  EXPECT_EQ(Tentativas, 1);

  dm.qryConsulta.setSQL("SELECT * FROM CAB_CONFIGURACAO");
  // Opening the query attaches again by itself and fails the same way, so the handler sees the
  // first attempt's code a second time before the prepare failure is thrown.
  EXPECT_EQ(errorOf([&] { dm.qryConsulta.Open(); }), "Falha ao preparar a sentença");
  EXPECT_EQ(tap.codes.size(), 2u);
  EXPECT_EQ(tap.codes[1], tap.codes[0]);
}

TEST(OperatorConnection, RefusedConnectionUsesFiftyAttemptsThenGivesUp) {
  ProgramHarness program;
  program.writeSistemaIni(kClosedPort);
  TdtmSistemaTimer& dm = program.createDataModule();
  ErrorTap tap(dm);
  // Two 50 ms steps per pause instead of fifty: 49 pauses take 49 x 2 x 50 ms = 4.9 s instead of
  // about two minutes.
  program.environment.pause.steps = 2;
  // Tentativas is raised only after each pause, so 50 at the message means 49 pauses.
  program.dialogs.onShow = [&](const RecordingDialogs::Shown&) { EXPECT_EQ(Tentativas, 50); };

  // One call runs all 50 attempts before returning, pausing between them from inside the error
  // handler.
  dm.tmrConexaoTimer();

  ASSERT_EQ(tap.codes.size(), 50u);
  for (const auto code : tap.codes) EXPECT_EQ(code, kNetworkError);
  EXPECT_EQ(Tentativas, 50);
  ASSERT_EQ(program.dialogs.shown.size(), 1u);
  EXPECT_EQ(program.dialogs.shown[0].kind, "plain");
  EXPECT_EQ(program.dialogs.shown[0].text,
            "A conexão foi recusada pelo servidor. Possíveis causas:\r"
            "1 - Servidor não localizado, verifique o endereço IP no arquivo INI.\r"
            "2 - Firebird INATIVO no servidor, verifique se está instalado.\r"
            "3 - Porta 3050 bloqueada no servidor, libere a porta no firewall.\r\r"
            "Por favor, contacte o administrador do sistema.");
  // Giving up ends the program once, after the message.
  EXPECT_EQ(program.terminations, 1);
  EXPECT_FALSE(dm.IBODatabase.Connected());
}

// Each case starts at the limit, so the handler gives up at once instead of pausing, and only the
// code decides whether a message is shown.
TEST(OperatorConnection, GivingUpMessageFollowsTheCode) {
  struct Case {
    std::int32_t code;
    const char* message;  // nullptr: dropped without a trace
  };
  const Case cases[] = {
      {335544704, TdtmSistemaTimer::kAddressLookupFailed},  // isc_net_lookup_err
      {335544375, TdtmSistemaTimer::kConnectionRefused},    // isc_unavailable
      {335544721, TdtmSistemaTimer::kConnectionRefused},    // isc_network_error
      {335544726, TdtmSistemaTimer::kConnectionRefused},    // isc_net_read_err: link lost
      {335544727, TdtmSistemaTimer::kConnectionRefused},    // isc_net_write_err: link lost
      {335544722, nullptr},  // isc_net_connect_err: a later code of a refused connection
      {335544741, nullptr},  // isc_lost_db_connection: not a code the policy counts
      {335544344, nullptr},  // I/O error: not a network failure
      {0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ProgramHarness program;
    program.writeSistemaIni(kClosedPort);
    TdtmSistemaTimer& dm = program.createDataModule();
    Tentativas = 50;
    bool raise = true;
    dm.IBODatabaseError(c.code, raise);
    // The handler clears raise for every code, so none of these errors is thrown on.
    EXPECT_FALSE(raise);
    if (c.message) {
      ASSERT_EQ(program.dialogs.shown.size(), 1u);
      EXPECT_EQ(program.dialogs.shown[0].kind, "plain");
      EXPECT_EQ(program.dialogs.shown[0].text, c.message);
      EXPECT_EQ(program.terminations, 1);
    } else {
      EXPECT_TRUE(program.dialogs.shown.empty());
      EXPECT_EQ(program.terminations, 0);
    }
    // At the limit no pause and no further attempt is counted, whatever the code.
    EXPECT_EQ(Tentativas, 50);
  }
  EXPECT_STREQ(TdtmSistemaTimer::kAddressLookupFailed,
               "O endereço IP do servidor especificado no arquivo INI não foi encontrado.\r\r"
               "Por favor, contacte o administrador da rede.");
}

TEST(OperatorConnection, ARetryThatSucceedsKeepsTheCountItReached) {
  ProgramHarness program;
  FirebirdFixtureDb db(program.folder.file("operadora.fdb"));
  program.writeSistemaIni(db.path());
  TdtmSistemaTimer& dm = program.createDataModule();
  // The retry after the pause uses this reachable file, so it attaches.
  dm.IBODatabase.DatabaseName = db.path();
  // From 7, one pause and one retry leave 8.
  Tentativas = 7;
  bool raise = true;
  // A network failure reported while the database is reachable again: one pause, one more
  // attempt counted, and the retry connects.
  dm.IBODatabaseError(kNetworkError, raise);
  EXPECT_FALSE(raise);
  EXPECT_TRUE(dm.IBODatabase.Connected());
  EXPECT_EQ(Tentativas, 8);
  EXPECT_TRUE(program.dialogs.shown.empty());
}

TEST(OperatorConnection, StatementErrorsReachTheHandlerTwiceThenThePrepareFailure) {
  ProgramHarness program;
  FirebirdFixtureDb db(program.folder.file("operadora.fdb"));
  program.writeSistemaIni(db.path());
  TdtmSistemaTimer& dm = program.createDataModule();
  ErrorTap tap(dm);
  // Against the local fixture the direct call attaches before returning.
  dm.tmrConexaoTimer();
  ASSERT_TRUE(dm.IBODatabase.Connected());

  dm.qryConsulta.setSQL("SELECT * FROM TABELA_QUE_NAO_EXISTE");
  EXPECT_EQ(errorOf([&] { dm.qryConsulta.Open(); }), "Falha ao preparar a sentença");
  // A dynamic SQL error is no network failure: it reaches the handler twice before Open throws,
  // without a pause, so the count stays at 1.
  ASSERT_EQ(tap.codes.size(), 2u);
  EXPECT_EQ(tap.codes[0], 335544569);  // dynamic SQL error
  EXPECT_EQ(tap.codes[1], 335544569);
  EXPECT_TRUE(program.dialogs.shown.empty());
  EXPECT_EQ(Tentativas, 1);
}

TEST(OperatorConnection, MissingClientLibraryIsShownByTheDefaultHandlerAndTheProgramRunsOn) {
  ProgramHarness program;
  // A client library name that cannot be loaded.
  program.environment.firebirdClient = "libfbclient-not-installed.so.2";
  program.writeSistemaIni(program.folder.file("operadora.fdb"));
  TdtmSistemaTimer& dm = program.createDataModule();
  ASSERT_TRUE(ProgramHarness::processEventsUntil([&] { return !program.dialogs.shown.empty(); }, 10000));
  ASSERT_EQ(program.dialogs.shown.size(), 1u);
  // The load failure reaches the default handler as an exception, the program goes on, and the
  // timer stops without attaching.
  EXPECT_EQ(program.dialogs.shown[0].kind, "exception");
  EXPECT_NE(program.dialogs.shown[0].text.find("libfbclient-not-installed.so.2"), std::string::npos);
  EXPECT_EQ(program.terminations, 0);
  EXPECT_FALSE(dm.IBODatabase.Connected());
  EXPECT_FALSE(dm.tmrConexao.isActive());
}

// The pause serves the notification-area icon, while clicks and a tick that come due in it are held
// back. When the retry after it attaches, the one held-back run starts from the event loop. When the
// retry fails for the last time instead, the program gives up: the held-back run starts neither
// while its message is shown (the message box serves events, as the pause does) nor afterwards.
TEST(OperatorConnection, PauseStaysResponsiveAndHoldsRunsBack) {
  for (const bool givesUp : {false, true}) {
    SCOPED_TRACE(givesUp ? "the last retry fails" : "the retry attaches");
    ProgramHarness program;
    FirebirdFixtureDb db(program.folder.file("operadora.fdb"));
    db.release();
    program.writeSistemaIni(kClosedPort);
    // The run that may start fails at its connection to the indicator server.
    program.writePgmqIni("[Servidor]\nHostName=127.0.0.2\n");
    TdtmSistemaTimer& dm = program.createDataModule();
    // Stopped so that the only attempt is the handler call below.
    dm.tmrConexao.stop();
    TfrmQuorbel& form = program.createMainWindow();
    ASSERT_FALSE(form.isVisible());
    // The real pause lasts 50 x 50 ms = 2.5 s, so the callback at 300 ms falls inside it.
    program.environment.pause = {};  // the real pause: 50 x 50 ms
    dm.IBODatabase.DatabaseName = kClosedPort;
    // At 49, the retry after the pause is the 50th and last attempt.
    Tentativas = 49;

    bool shownDuringPause = false;
    std::size_t linesDuringPause = 99;
    // Runs from the events the pause serves between its sleeps.
    QTimer::singleShot(300, [&] {
      // A double click acts at once, so the window must be visible before this callback returns.
      emit form.TrayIcon.systemIcon().activated(QSystemTrayIcon::DoubleClick);
      shownDuringPause = form.isVisible();
      form.btnAtualizar->click();
      form.btnAtualizar->click();
      form.tmrAtualizar.start(1);  // a tick that comes due inside the pause
      // Zero log lines means that neither click nor the tick started a run while the gate was
      // held.
      linesDuringPause = program.logLines().size();
      if (!givesUp) dm.IBODatabase.DatabaseName = db.path();  // the database is back for the retry
    });
    std::size_t linesDuringTheMessage = 99;
    // Serves events while the message is recorded, as a real message box would, so that a
    // held-back run would get its chance to start here.
    program.dialogs.onShow = [&](const RecordingDialogs::Shown&) {
      QCoreApplication::processEvents();
      linesDuringTheMessage = program.logLines().size();
    };
    bool raise = true;
    // The pause, then the 50th attempt.
    dm.IBODatabaseError(kNetworkError, raise);
    form.tmrAtualizar.stop();
    EXPECT_TRUE(shownDuringPause);
    EXPECT_EQ(linesDuringPause, 0u) << "a run started inside the pause";
    EXPECT_EQ(dm.IBODatabase.Connected(), !givesUp);
    EXPECT_EQ(program.terminations, givesUp ? 1 : 0);
    EXPECT_EQ(program.dialogs.shown.size(), givesUp ? 1u : 0u);
    if (givesUp) {
      EXPECT_EQ(linesDuringTheMessage, 0u) << "a run started inside the message";
    }

    // Waits until the gate holds nothing and is free, so that any held-back run has started and
    // returned.
    EXPECT_TRUE(ProgramHarness::processEventsUntil([&] { return !program.gate.hasPending() && !program.gate.busy(); },
                                                   10000));
    const auto lines = program.logLines();
    // Two clicks and a tick were held back, yet only one run starts once the retry attaches, and
    // none after giving up.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Conectando ao servidor remoto..."), givesUp ? 0 : 1);
  }
}

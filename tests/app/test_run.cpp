/*
 * Tests of one transmission run, started by clicking through RunFixture. A run connects to the
 * remote server named in pgmq.ini, reads the configuration from the operadora database and picks a
 * candidate pgmq row for the configured service area. It then posts the indicator groups and the
 * stamp, logs its progress and sets the update timer. Each test arranges the servers, the files or
 * the table, then checks the log lines, the row values, the connection and the timer state
 * afterward. The helpers match log lines against a stamp pattern or against the minutes of a clock
 * window.
 */
#include <gtest/gtest.h>

#include <mysqld_error.h>

#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/core/DateTime.h"
#include "platform/mysql/Error.h"
#include "platform/ui/DefaultHandler.h"
#include "support/ErrorOf.h"
#include "support/LocalZone.h"
#include "support/RunFixture.h"
#include "support/SilentServer.h"

using namespace quorbel;

namespace {

// std::regex_match needs the whole text to match, not just part of it, and the pattern is compiled
// again on every call.
bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

// This is the log's stamp layout, "dd/mm/yyyy hh:mm", as opposed to the database layout used for
// kOldStamp.
const std::string kStamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d)";
// Written into a row before a failing run, so the test can tell whether the stamp was kept or
// overwritten.
constexpr const char* kOldStamp = "2001-02-03 04:05:06";

// Checks the seven lines of a complete run starting at index from. ASSERT_GE returns only from
// this helper, so a short log skips the line checks but lets the caller go on.
void expectCompleteLog(const std::vector<std::string>& lines, std::size_t from, const std::string& area) {
  ASSERT_GE(lines.size(), from + 7);
  EXPECT_EQ(lines[from], "Conectando ao servidor remoto...");
  EXPECT_EQ(lines[from + 1], "Conexão realizada...");
  EXPECT_EQ(lines[from + 2], "APS: " + area);
  EXPECT_TRUE(matches(lines[from + 3], "Início da transmissão em " + kStamp)) << lines[from + 3];
  EXPECT_TRUE(matches(lines[from + 4], "Fim da atualização em " + kStamp)) << lines[from + 4];
  EXPECT_EQ(lines[from + 5], std::string(55, '-'));
  EXPECT_EQ(lines[from + 6], "Aguardando a próxima transmissão...");
}

// A line of the log holds the prefix and a time, "dd/mm/yyyy hh:mm", of the wall clock of the zone
// of LocalZone::kMinus3 between two instants.
void expectLoggedBetween(const std::string& line, const std::string& prefix, std::time_t from, std::time_t to) {
  // The set holds one stamp for each minute the run could have logged in. For example, from
  // 10:00:30 to 10:01:10 the loop takes t = 10:00:30, then 10:01:30 clamped to 10:01:10, and stops
  // at 10:02:30, which gives {10:00, 10:01}.
  std::set<std::string> expected;
  for (std::time_t t = from; t < to + 60; t += 60)
    expected.insert(prefix + wallClock(std::min(t, to), LocalZone::kMinus3Offset, "%d/%m/%Y %H:%M"));
  EXPECT_EQ(expected.count(line), 1u) << line;
}

}  // namespace

// The run writes only the matching area's row whose situation is not F. The Norte row and the
// closed Centro row must stay the same in every column.
TEST(Run, CompleteRunStampsTheRowLogsAndReArmsTheTimer) {
  // The stamp and the log show the local clock, here three hours behind UTC.
  const LocalZone zone(LocalZone::kMinus3);
  RunFixture f({"MANUAL"});
  const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  const int other = f.addPgmqRow("Norte", "C", "2025-01-01", "2025-01-31");
  const int closed = f.addPgmqRow("Centro", "F", "2025-01-01", "2025-01-31");
  const auto otherBefore = f.pgmqRow(other);
  const auto closedBefore = f.pgmqRow(closed);
  // MANUAL sets the 2000 ms interval before the first run; a complete run switches it to the
  // hourly one.
  ASSERT_EQ(f.form->tmrAtualizar.interval(), 2000);

  const std::time_t before = std::time(nullptr);
  f.click();
  const std::time_t after = std::time(nullptr);

  const auto lines = f.program.logLines();
  ASSERT_EQ(lines.size(), 7u);
  expectCompleteLog(lines, 0, "Centro");
  expectLoggedBetween(lines[3], "Início da transmissão em ", before, after);
  expectLoggedBetween(lines[4], "Fim da atualização em ", before, after);
  EXPECT_TRUE(f.program.dialogs.shown.empty());
  const std::string stamp = f.pgmq(row, "dt_atualizacao");
  // Plain string comparison orders these stamps correctly, because the format is fixed-width and
  // zero-padded.
  EXPECT_GE(stamp, wallClock(before, LocalZone::kMinus3Offset, "%Y-%m-%d %H:%M:%S"));
  EXPECT_LE(stamp, wallClock(after, LocalZone::kMinus3Offset, "%Y-%m-%d %H:%M:%S"));
  EXPECT_EQ(f.pgmqRow(other), otherBefore);
  EXPECT_EQ(f.pgmqRow(closed), closedBefore);
  // After a complete run, the connection and the table are both closed.
  EXPECT_FALSE(f.form->ZConnection.Connected());
  EXPECT_FALSE(f.form->tblPgmq.Active());
  EXPECT_TRUE(f.form->tmrAtualizar.isActive());
  EXPECT_EQ(f.form->tmrAtualizar.interval(), 3600000);
  EXPECT_EQ(f.form->FNomeAPS, "Centro");
  // The service area and the deadline are read during the run; 15 is the deadline these checks
  // expect from the fixture's configuration.
  EXPECT_EQ(f.form->FPrazo, 15);

  // Two clicks in a row: two complete runs, each with its own seven lines.
  f.click();
  f.click();
  expectCompleteLog(f.program.logLines(), 7, "Centro");
  expectCompleteLog(f.program.logLines(), 14, "Centro");
}

TEST(Run, RemoteServerDownLogsTwoLinesAndLeavesTheTimer) {
  RunFixture f({"MANUAL"});
  f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  f.writePgmqIni("Centro", "15", "127.0.0.2");  // nothing listens there
  f.click();
  EXPECT_EQ(f.program.logLines(),
            (std::vector<std::string>{"Conectando ao servidor remoto...", "Não foi possível conectar ao servidor remoto."}));
  // A failed connect is reported only in the log, not in a dialog, and it leaves the interval at
  // the manual 2000 ms and the service area unread.
  EXPECT_TRUE(f.program.dialogs.shown.empty());
  EXPECT_TRUE(f.form->tmrAtualizar.isActive());
  EXPECT_EQ(f.form->tmrAtualizar.interval(), 2000);
  EXPECT_EQ(f.form->FNomeAPS, "");

  // The next tick tries again, and the server is back.
  f.writePgmqIni("Centro");
  // Waits for the timer's own tick rather than clicking: the 2 failure lines plus 7 for the
  // complete run make 9.
  ASSERT_TRUE(ProgramHarness::processEventsUntil([&] { return f.program.logLines().size() >= 9; }, 10000));
  expectCompleteLog(f.program.logLines(), 2, "Centro");
  EXPECT_EQ(f.form->tmrAtualizar.interval(), 3600000);
}

TEST(Run, SilentServerEndsAsAFailedConnectionWithinTheTimeOut) {
  // A server that accepts the connection but does not answer, so the client must give up on its
  // own time-out.
  SilentServer silent(std::chrono::seconds(120));
  if (!silent.listening())
    GTEST_SKIP() << "port 3306 is taken on every loopback address from 127.0.0.3 to 127.0.0.19 (a server that "
                    "listens on all addresses?): no room for a silent server";
  RunFixture f;
  const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  f.writePgmqIni("Centro", "15", silent.address());
  ASSERT_TRUE(f.form->tmrAtualizar.isActive());

  const auto start = std::chrono::steady_clock::now();
  f.click();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(silent.accepted(), 1);
  // The connect time-out plus 15 s of slack bounds the whole click; going past it means the run
  // waited on the silent socket.
  EXPECT_LT(waited, f.form->ZConnection.ConnectTimeout + std::chrono::seconds(15)) << "the connect waited on";
  EXPECT_EQ(f.program.logLines(),
            (std::vector<std::string>{"Conectando ao servidor remoto...", "Não foi possível conectar ao servidor remoto."}));
  EXPECT_TRUE(f.program.dialogs.shown.empty());
  EXPECT_FALSE(f.form->ZConnection.Connected());
  EXPECT_TRUE(f.form->tmrAtualizar.isActive());
  // Without MANUAL the interval is already hourly, and a failed connect keeps the timer running.
  EXPECT_EQ(f.form->tmrAtualizar.interval(), 3600000);

  // The server answers again: the next click completes a run.
  f.writePgmqIni("Centro");
  f.click();
  expectCompleteLog(f.program.logLines(), 2, "Centro");
  EXPECT_NE(f.pgmq(row, "dt_atualizacao"), "NULL");
}

TEST(Run, NoCandidateRowLeavesTheTimerOffAndTheSessionOpenForTheNextRun) {
  RunFixture f;
  const int other = f.addPgmqRow("Centro", "F", "2025-01-01", "2025-01-31");
  // The only row is closed (F), so the run stops after its fourth log line. It leaves the timer
  // stopped and the connection open.
  f.click();
  auto lines = f.program.logLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(matches(lines[3], "Início da transmissão em " + kStamp));
  EXPECT_EQ(lines[4], "Não existem registros com a situação de coleta");
  EXPECT_TRUE(f.program.dialogs.shown.empty());
  EXPECT_FALSE(f.form->tmrAtualizar.isActive());
  EXPECT_TRUE(f.form->ZConnection.Connected());
  EXPECT_EQ(f.pgmq(other, "dt_atualizacao"), "NULL");

  // The open session is reused even though the host in pgmq.ini now points nowhere.
  f.writePgmqIni("Centro", "20", "127.0.0.2");
  const int row = f.addPgmqRow("Centro", "A", "2025-01-01", "2025-01-31");
  f.click();
  lines = f.program.logLines();
  // The five earlier lines come first, then this run's seven lines.
  expectCompleteLog(lines, 5, "Centro");
  EXPECT_EQ(f.form->FPrazo, 20);
  EXPECT_NE(f.pgmq(row, "dt_atualizacao"), "NULL");
  EXPECT_TRUE(f.form->tmrAtualizar.isActive());
  EXPECT_EQ(f.form->tmrAtualizar.interval(), 3600000);
  // Now the session is closed, and the next run connects to the configured host.
  f.click();
  EXPECT_EQ(f.program.logLines().back(), "Não foi possível conectar ao servidor remoto.");
}

TEST(Run, MissingColumnIsShownAndTheRunEndsThere) {
  struct Case {
    const char* dropped;
    std::vector<const char*> written;  // new values: the groups posted before the failure
    std::vector<std::pair<const char*, const char*>> kept;  // old values
  };
  // Each case drops one column the run writes and states which columns end up with the run's zeros
  // and which keep the values set beforehand.
  const Case cases[] = {
      // Every indicator group was posted before the stamp failed.
      {"dt_atualizacao", {"nr_01", "nr_02_a", "nr_10_c"}, {}},
      // A group is written with one post after all of its columns are set, so the column set
      // before the missing one is not written either.
      {"nr_02_b", {"nr_01"}, {{"nr_02_a", "-1"}, {"nr_02_c", "-1"}, {"nr_10_c", "-1"}, {"dt_atualizacao", kOldStamp}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dropped);
    RunFixture f;
    const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
    // Non-default values are set first, so a group the run did not post can be told apart from one
    // it did.
    f.servidor.execute("UPDATE pgmq SET nr_02_a = -1, nr_02_c = -1, dt_atualizacao = '" + std::string(kOldStamp) +
                       "' WHERE id = " + std::to_string(row));
    f.servidor.execute(std::string("ALTER TABLE pgmq DROP COLUMN ") + c.dropped);
    f.click();
    ASSERT_EQ(f.program.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.program.dialogs.shown[0].kind, "exception");
    // The failure is shown with the field's name in an exception dialog. The log stops at four
    // lines, the timer stays off and the session stays open.
    EXPECT_EQ(f.program.dialogs.shown[0].text, std::string("Field '") + c.dropped + "' not found.");
    EXPECT_EQ(f.program.logLines().size(), 4u);
    EXPECT_FALSE(f.form->tmrAtualizar.isActive());
    EXPECT_TRUE(f.form->ZConnection.Connected());
    for (const char* column : c.written) EXPECT_EQ(f.pgmq(row, column), "0") << column;
    for (const auto& [column, old] : c.kept) EXPECT_EQ(f.pgmq(row, column), old) << column;
  }
}

TEST(Run, MissingConfigurationTableFailsEveryConnectionStep) {
  RunFixture f;
  f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  // Without the configuration table in the operadora database, each connect attempt fails in the
  // same quiet way as an unreachable server.
  f.operadora->execute("DROP TABLE CAB_CONFIGURACAO");
  for (int i = 0; i < 2; ++i) f.click();
  EXPECT_EQ(f.program.logLines(),
            (std::vector<std::string>{"Conectando ao servidor remoto...", "Não foi possível conectar ao servidor remoto.",
                                      "Conectando ao servidor remoto...", "Não foi possível conectar ao servidor remoto."}));
  EXPECT_TRUE(f.program.dialogs.shown.empty());
  EXPECT_FALSE(f.form->ZConnection.Connected());
}

// Both rows are candidates for Centro; one click writes the first row and leaves the second one's
// -1 and null stamp in place.
TEST(Run, OnlyTheFirstCandidateRowIsWritten) {
  RunFixture f;
  const int first = f.addPgmqRow("Centro", "A", "2025-01-01", "2025-01-31");
  const int second = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  f.click();
  EXPECT_NE(f.pgmq(first, "dt_atualizacao"), "NULL");
  EXPECT_EQ(f.pgmq(first, "nr_01"), "0");
  EXPECT_EQ(f.pgmq(second, "dt_atualizacao"), "NULL");
  EXPECT_EQ(f.pgmq(second, "nr_01"), "-1");
}

TEST(Run, ServiceAreaNamesCannotLeaveTheLiteral) {
  struct Case {
    const char* name;
    std::string inFile;    // bytes of pgmq.ini
    std::string onServer;  // UTF-8
  };
  // Each name is given as it is stored in pgmq.ini and as it must appear on the server. Quotes and
  // backslashes must stay inside the SQL literal, and Windows-1252 bytes must arrive as UTF-8.
  const Case cases[] = {
      {"quote", "D'Ávila", "D'Ávila"},
      {"backslash breakout", "x\\' OR 1=1 --", "x\\' OR 1=1 --"},
      {"windows-1252 bytes", "S\xE3o Jo\xE3o", "São João"},
      {"empty name", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f({}, c.inFile);
    const int target = f.addPgmqRow("PLACEHOLDER", "C", "2025-01-01", "2025-01-31");
    // The target row gets the UTF-8 name by escaping each quote and backslash with a backslash, so
    // the stored text equals onServer exactly.
    f.servidor.execute("UPDATE pgmq SET tx_aps = " + std::string("'") +
                       [&] {
                         std::string q;
                         for (char ch : c.onServer) q += (ch == '\'' || ch == '\\') ? std::string(1, '\\') + ch : std::string(1, ch);
                         return q;
                       }() +
                       "' WHERE id = " + std::to_string(target));
    // This row's area is x, which a broken-out literal such as the backslash case would match, so
    // its stamp must stay null.
    const int bystander = f.addPgmqRow("x", "C", "2025-01-01", "2025-01-31");
    f.click();
    EXPECT_TRUE(f.program.dialogs.shown.empty());
    EXPECT_NE(f.pgmq(target, "dt_atualizacao"), "NULL");
    EXPECT_EQ(f.pgmq(bystander, "dt_atualizacao"), "NULL");
    // The log shows the name as the server holds it, in UTF-8.
    EXPECT_EQ(f.program.logLines().at(2), "APS: " + c.onServer);
  }
}

TEST(Run, NullPeriodGivesTheBoundsOfDayZeroAndZeroCounts) {
  RunFixture f;
  // This interruption ends on 12/30/1899 in the month/day/year form used here; the null period of
  // the row below has to include that day.
  f.operadora->execute(
      "INSERT INTO CAB_INTERRUPCOES (ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO) "
      "VALUES (1, 'C', '12/29/1899 12:00:00', '12/30/1899 10:00:00')");
  const int row = f.addPgmqRow("Centro", "C", "NULL", "NULL");
  f.click();
  // The text of the last query run, checked for the day-zero bounds, 00:00:00 to 23:59:59.
  const std::string last = f.dm->qryConsulta.sql();
  EXPECT_NE(last.find("'12/30/1899 00:00:00'"), std::string::npos) << last;
  EXPECT_NE(last.find("'12/30/1899 23:59:59'"), std::string::npos) << last;
  // One interruption falls within day zero, so this count is 1, while a group with nothing to
  // count gets 0.
  EXPECT_EQ(f.pgmq(row, "nr_09_a"), "1");  // the interruption ended on day zero
  EXPECT_EQ(f.pgmq(row, "nr_01"), "0");
}

TEST(Run, ClientLibraryChoice) {
  RunFixture f;
  f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  const std::string folder = f.program.folder.path();
  // libmariadb.so wins, also beside libmysqlclient.so.
  f.program.folder.makeSymlink("libmysqlclient.so", systemMariaDbLibrary());
  f.click();
  // The location is built from the program's folder and the file name that was chosen.
  EXPECT_EQ(f.form->ZConnection.LibraryLocation, folder + "libmariadb.so");
  // Without it, the other name, whether or not that file exists.
  std::remove((folder + "libmariadb.so").c_str());
  std::remove((folder + "libmysqlclient.so").c_str());
  // With neither file present, the run still points at libmysqlclient.so; loading it fails, which
  // shows up only as a failed connect.
  f.click();
  EXPECT_EQ(f.form->ZConnection.LibraryLocation, folder + "libmysqlclient.so");
  EXPECT_EQ(f.program.logLines().back(), "Não foi possível conectar ao servidor remoto.");
  // The file name is found in upper case, and the location keeps it as it appears in the folder.
  f.program.folder.makeSymlink("LIBMYSQLCLIENT.SO", systemMariaDbLibrary());
  f.click();
  EXPECT_EQ(f.form->ZConnection.LibraryLocation, folder + "LIBMYSQLCLIENT.SO");
  // The first run's seven lines and the second run's two lines come first, so the third run starts
  // at index 9.
  expectCompleteLog(f.program.logLines(), 9, "Centro");
  EXPECT_TRUE(f.program.dialogs.shown.empty());
}

TEST(Run, MissingPgmqIniConnectsWithEmptySettings) {
  RunFixture f;
  f.servidor.lockAccounts();
  std::remove(f.program.folder.file("pgmq.ini").c_str());

  // The client takes the empty user as the login's name, which the server may refuse or (with
  // an anonymous account) accept: the client library is asked first, and the run must fare alike.
  const auto expectRunAsTheServerTakesIt = [&f] {
    // A connect with the same empty settings, made directly through the client library, decides
    // whether the run is expected to connect.
    const DirectConnect direct = directConnect("", "", "", "");
    SCOPED_TRACE(direct.accepted ? "accepted as " + direct.account : "refused: " + direct.message);
    const std::size_t from = f.program.logLines().size();
    f.program.dialogs.shown.clear();
    f.form->FPrazo = 99;
    f.form->FNomeAPS = "x";
    f.click();
    const auto all = f.program.logLines();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    EXPECT_EQ(f.form->ZConnection.HostName, "");
    EXPECT_EQ(f.form->ZConnection.User, "");
    EXPECT_EQ(f.form->ZConnection.Database, "");
    if (!direct.accepted) {
      // The connect fails quietly and leaves the fields alone.
      EXPECT_EQ(lines, (std::vector<std::string>{"Conectando ao servidor remoto...",
                                                 "Não foi possível conectar ao servidor remoto."}));
      EXPECT_TRUE(f.program.dialogs.shown.empty());
      EXPECT_EQ(f.form->FPrazo, 99);
      EXPECT_EQ(f.form->FNomeAPS, "x");
      return;
    }
    // The empty settings connect: no service area, the default deadline.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Conexão realizada...");
    EXPECT_EQ(lines[2], "APS: ");
    EXPECT_EQ(f.form->FNomeAPS, "");
    EXPECT_EQ(f.form->FPrazo, 15);
    // No database is selected, so the row select fails with the server's error, shown as it stands.
    ASSERT_TRUE(f.form->ZConnection.Connected());
    // The same select is run again on the still-open connection to capture the server's error,
    // whose text must match the dialog word for word.
    const auto error = raised<mysql::Error>([&] { f.form->ZConnection.execute("select * from pgmq"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number(), static_cast<unsigned>(ER_NO_DB_ERROR));
    ASSERT_EQ(f.program.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.program.dialogs.shown[0].text, ui::exceptionBoxText(error->what()));
    // Disconnecting here lets the second call start from a closed connection, as the first one
    // did.
    f.form->ZConnection.Disconnect();
  };

  expectRunAsTheServerTakesIt();
  // With an anonymous account for the loopback address (the test's own, unless the server has one).
  const bool created =
      f.servidor.select("SELECT COUNT(*) FROM mysql.user WHERE User = '' AND Host = '127.0.0.1'").at(0).at(0) == "0";
  if (created) f.servidor.execute("CREATE USER ''@'127.0.0.1'");
  expectRunAsTheServerTakesIt();
  if (created) f.servidor.execute("DROP USER ''@'127.0.0.1'");
}

TEST(Run, PgmqWithoutKeyIsStampedRunAfterRun) {
  RunFixture f;
  // Without a key, and with columns that never match the value read back: an approximate number,
  // a bit field and a time stamp that the server sets on every update.
  f.servidor.execute(
      "ALTER TABLE pgmq MODIFY id INT NOT NULL, DROP PRIMARY KEY, ADD COLUMN peso FLOAT, ADD COLUMN marca BIT(4), "
      "ADD COLUMN alterado TIMESTAMP NOT NULL DEFAULT '2001-01-01 00:00:00' ON UPDATE CURRENT_TIMESTAMP");
  f.servidor.execute(
      "INSERT INTO pgmq (id, tx_aps, tp_situacao, dt_inicio, dt_termino, peso, marca) VALUES "
      "(1, 'Centro', 'C', '2025-01-01', '2025-01-31', 0.1, b'1010'), "
      "(2, 'Centro', 'F', '2025-01-01', '2025-01-31', 0.1, b'1010')");
  const auto closedBefore = f.pgmqRow(2);
  // Each run first resets row 1, so both runs must find it by its values alone and write it again.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    f.servidor.execute("UPDATE pgmq SET dt_atualizacao = NULL, nr_01 = -1, alterado = '2001-01-01' WHERE id = 1");
    f.click();
    EXPECT_TRUE(f.program.dialogs.shown.empty()) << f.program.dialogs.shown.at(0).text;
    expectCompleteLog(f.program.logLines(), 7 * static_cast<std::size_t>(run), "Centro");
    EXPECT_NE(f.pgmq(1, "dt_atualizacao"), "NULL");
    EXPECT_EQ(f.pgmq(1, "nr_01"), "0");
    // The ON UPDATE column moving past its reset value shows that the server applied the update to
    // the row.
    EXPECT_GT(f.pgmq(1, "alterado"), "2001-01-01 00:00:00");
    // Adding 0 makes the bit field read as a number: b'1010' is 10, so the run must have left it
    // unchanged.
    EXPECT_EQ(f.pgmq(1, "marca + 0"), "10");
    EXPECT_EQ(f.pgmqRow(2), closedBefore);
  }
}

/*
 * Prepares a complete run: an operator Firebird database in the program's folder, pgmq on the
 * MariaDB test database, both INI files pointing at them, a connected data module and the main
 * window. Members are built in declaration order, so servidor exists before the constructor body
 * creates pgmq. The helpers add and read pgmq rows through the fixture's own session; click
 * presses the transmit button and waits for the run gate to go idle.
 */
#include "support/RunFixture.h"

#include <QCoreApplication>
#include <QPushButton>

#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"

RunFixture::RunFixture(std::vector<std::string> arguments, const std::string& serviceArea)
    : program(std::move(arguments)) {
  operadora = std::make_unique<FirebirdFixtureDb>(program.folder.file("operadora.fdb"));
  servidor.createPgmq();
  program.writeSistemaIni(operadora->path());
  writePgmqIni(serviceArea);
  dm = &program.createDataModule();
  // The connection timer is stopped and its handler called directly, so the connection is made
  // now, once, rather than on a later tick.
  dm->tmrConexao.stop();
  dm->tmrConexaoTimer();
  form = &program.createMainWindow();
}

void RunFixture::writePgmqIni(const std::string& serviceArea, const std::string& prazo, const std::string& host) {
  const MariaDbSettings& s = servidor.settings();
  program.writePgmqIni("[Servidor]\nHostName=" + host + "\nDatabase=" + servidor.database() + "\nUser=" + s.user +
                       "\nPassword=" + s.password + "\n[APS]\nNome=" + serviceArea + "\nPrazo=" + prazo + "\n");
}

int RunFixture::addPgmqRow(const std::string& area, const std::string& situacao, const std::string& inicio,
                           const std::string& termino) {
  // The text "NULL" goes in unquoted as SQL NULL; any other value is put between quotes as given,
  // e.g. situacao "A" becomes 'A'.
  const auto quoted = [](const std::string& v) { return v == "NULL" ? v : "'" + v + "'"; };
  servidor.execute("INSERT INTO pgmq (tx_aps, tp_situacao, dt_inicio, dt_termino, nr_01, nr_10_c) VALUES (" +
                   quoted(area) + ", " + quoted(situacao) + ", " + quoted(inicio) + ", " + quoted(termino) +
                   ", -1, -1)");
  // LAST_INSERT_ID() is per session, so on the fixture's session it gives the id of the insert
  // just made.
  return std::stoi(*servidor.select("SELECT LAST_INSERT_ID()").at(0).at(0));
}

std::string RunFixture::pgmq(int id, const std::string& column) {
  const auto rows = servidor.select("SELECT " + column + " FROM pgmq WHERE id = " + std::to_string(id));
  // at throws std::out_of_range when no row has that id; a NULL cell comes back as the text
  // "NULL".
  return rows.at(0).at(0).value_or("NULL");
}

std::vector<std::string> RunFixture::pgmqRow(int id) {
  std::vector<std::string> out;
  const auto rows = servidor.select("SELECT * FROM pgmq WHERE id = " + std::to_string(id));
  for (const auto& v : rows.at(0)) out.push_back(v.value_or("NULL"));
  return out;
}

void RunFixture::click() {
  form->btnAtualizar->click();
  // A run held back meanwhile starts from the event loop.
  QCoreApplication::processEvents();
  // Waits at most 60 s for the gate to be neither busy nor holding a run; the result is not
  // checked, so a run still going then is left to the test.
  ProgramHarness::processEventsUntil([this] { return !program.gate.busy() && !program.gate.hasPending(); }, 60000);
}

// Times complete indicator runs (the button's handler, in this process on Qt's offscreen
// platform, with the indicator row on the MariaDB test server) against the operator database
// server's own counting of the run's twenty statements, on a database made by
// generate_operator_db. Afterwards it times the run's statements one by one, the way the run
// takes them, to show where a difference comes from.
//   run_benchmark <operator.fdb> [repeats=3]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection/udtmSistemaTimer.h"
#include "indicators/Consultas.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/core/DateTime.h"
#include "platform/core/IntConversion.h"
#include "platform/firebird/Database.h"
#include "platform/firebird/Query.h"
#include "platform/mysql/Connection.h"
#include "platform/mysql/Query.h"
#include "support/MariaDbFixture.h"
#include "support/ProcessMemory.h"
#include "support/ProgramHarness.h"

namespace {

using namespace quorbel;
using consultas::Periodo;
using Clock = std::chrono::steady_clock;

// The deadline in days. It is written to the Prazo key of the indicator ini file and also passed
// to gruposDaExecucao, so the statements built here are the same ones the run builds.
constexpr std::int32_t kPrazo = 15;

using consultas::Grupo;
using consultas::Sentenca;

// The run's statements one after another, in the run's order.
std::vector<Sentenca> runStatements(const std::vector<Grupo>& groups) {
  std::vector<Sentenca> statements;
  // The order is kept because postedValues and checkRun match counts to statements by position
  // alone.
  for (const Grupo& group : groups) statements.insert(statements.end(), group.sentencas.begin(), group.sentencas.end());
  return statements;
}

// Odd sizes give the middle value, even sizes the mean of the two middle ones; {0.4, 0.2} gives
// 0.3. Every caller passes at least one value, because repeats is at least 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Times one call of work on the steady clock, in seconds.
template <typename Work>
double secondsFor(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's peak resident size in kilobytes, as Linux reports it. It only ever grows.
long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // Takes the first "model name" line and keeps the text after the colon and the space that
    // follows it (hence + 2). A missing file or a missing line gives "unknown".
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// The server's own count of one statement, on a connection of its own.
std::int32_t serverCount(fb::Query& query, const Sentenca& statement) {
  // A statement with a campo counts for itself, and its value is read from that field. Any other
  // statement is wrapped in COUNT(*), whose column Firebird names COUNT.
  if (statement.campo != nullptr) {
    query.setSQL(statement.texto);
    query.Open();
    return query.FieldByName(statement.campo).AsInteger();
  }
  query.setSQL("SELECT COUNT(*) FROM (" + statement.texto + ")");
  query.Open();
  return query.FieldByName("COUNT").AsInteger();
}

std::vector<std::int32_t> serverCounts(fb::Query& query, const std::vector<Sentenca>& statements) {
  std::vector<std::int32_t> counts;
  // One count per statement, in the same order as the statements.
  for (const Sentenca& statement : statements) counts.push_back(serverCount(query, statement));
  return counts;
}

// The values a run writes, group by group, from the counts of its statements (in the run's order).
using Group = std::vector<std::pair<std::string, std::int32_t>>;
// A single index runs through counts across all groups. Every statement consumes one count, but
// only those with a coluna pass it on to valoresDoGrupo, which turns the group's counts into the
// column/value pairs the run writes. counts.at throws if there are fewer counts than statements.
std::vector<Group> postedValues(const std::vector<Grupo>& groups, const std::vector<std::int32_t>& counts) {
  std::vector<Group> posted;
  std::size_t next = 0;
  for (const Grupo& group : groups) {
    std::vector<std::int32_t> groupCounts;
    for (const Sentenca& statement : group.sentencas) {
      const std::int32_t count = counts.at(next++);
      if (statement.coluna != nullptr) groupCounts.push_back(count);
    }
    const auto values = consultas::valoresDoGrupo(group, groupCounts);
    posted.emplace_back(values.begin(), values.end());
  }
  return posted;
}

// The exception for a run that does not match the benchmark. main prints its text and exits with
// 1.
class Failure : public std::exception {
 public:
  explicit Failure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The run ended as a complete run does, wrote what the server counts, and took the same
// statements as this benchmark.
void checkRun(const ProgramHarness& program, MariaDbFixture& servidor, int row, const std::vector<Grupo>& groups,
              const std::vector<Sentenca>& statements, const std::vector<std::int32_t>& counts) {
  // Any dialog the run showed means it failed somewhere; the first one shown is reported.
  if (!program.dialogs.shown.empty()) throw Failure("the run showed: " + program.dialogs.shown.front().text);
  const auto lines = program.logLines();
  if (lines.empty() || lines.back() != "Aguardando a próxima transmissão...") {
    throw Failure("the run did not end as a complete run: " + (lines.empty() ? std::string() : lines.back()));
  }
  // Compares only the last statement the query held, which is enough to tell whether the run took
  // a different list.
  if (dtmSistemaTimer->qryConsulta.sql() != statements.back().texto) {
    throw Failure("the run's last statement differs from this benchmark's:\n" + dtmSistemaTimer->qryConsulta.sql());
  }
  Group expected;
  for (const Group& group : postedValues(groups, counts)) expected.insert(expected.end(), group.begin(), group.end());
  std::string columns;
  // The columns are joined in expected's order, so field i of the selected row lines up with
  // expected[i].
  for (const auto& [column, value] : expected) columns += (columns.empty() ? "" : ", ") + column;
  const auto values = servidor.select("SELECT " + columns + " FROM pgmq WHERE id = " + std::to_string(row));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A NULL reads as the text "NULL", which never matches a number, so a value the run left
    // unwritten fails the check.
    const std::string written = values.at(0).at(i).value_or("NULL");
    if (written != std::to_string(expected[i].second)) {
      throw Failure(expected[i].first + " holds " + written + ", the server counts " +
                    std::to_string(expected[i].second));
    }
  }
}

// The run's statements taken one by one the way the run takes them (Open, then RecordCount or
// the field), on the program's own query, against the server's own count. Returns the sum of the
// medians of the opens, in seconds.
double printStatementBreakdown(const std::vector<Sentenca>& statements, fb::Query& counting, int repeats) {
  // Opens through consultas::abrir on the program's own query, so each open takes the run's path
  // and not the counting connection's.
  fb::Query& query = dtmSistemaTimer->qryConsulta;
  std::printf("\n%-8s %10s %12s %12s %12s %8s\n", "", "rows", "server (ms)", "Open (ms)", "count (ms)", "ratio");
  double serverTotal = 0;
  double openTotal = 0;
  double countTotal = 0;
  for (const Sentenca& statement : statements) {
    std::vector<double> server;
    std::vector<double> open;
    std::vector<double> count;
    std::int32_t rows = 0;
    for (int i = 0; i < repeats; ++i) {
      server.push_back(secondsFor([&] { rows = serverCount(counting, statement); }));
      open.push_back(secondsFor([&] { consultas::abrir(query, statement.texto); }));
      // The count step relies on the query opened just before it in the same round. A campo means
      // reading that field, a coluna means RecordCount, and a statement with neither times an
      // empty call.
      count.push_back(secondsFor([&] {
        if (statement.campo != nullptr)
          query.FieldByName(statement.campo).AsInteger();
        else if (statement.coluna != nullptr)
          query.RecordCount();
      }));
    }
    // Medians are converted to milliseconds. The ratio sets the program's open plus count against
    // the server's count: 12 ms + 3 ms over 5 ms gives 3.000.
    const double s = median(server) * 1000;
    const double o = median(open) * 1000;
    const double c = median(count) * 1000;
    serverTotal += s;
    openTotal += o;
    countTotal += c;
    std::printf("%-8s %10d %12.2f %12.2f %12.2f %8.3f\n", statement.nome, rows, s, o, c, (o + c) / s);
  }
  std::printf("%-8s %10s %12.2f %12.2f %12.2f %8.3f\n", "total", "", serverTotal, openTotal, countTotal,
              (openTotal + countTotal) / serverTotal);
  // Converts the milliseconds back to seconds for the caller.
  return openTotal / 1000;
}

// What a run does on the indicator server, done the same way on a session of its own: connect,
// select the row, post the eight groups and the stamp, disconnect.
double indicatorServerSession(const mysql::Connection& settings, const std::string& select,
                              const std::vector<Group>& posted) {
  // A fresh connection with the form's settings copied over, so the timing neither reuses nor
  // disturbs the form's own session.
  mysql::Connection connection;
  connection.LibraryLocation = settings.LibraryLocation;
  connection.HostName = settings.HostName;
  connection.Database = settings.Database;
  connection.User = settings.User;
  connection.Password = settings.Password;
  mysql::Query pgmq(connection);
  // Connecting and disconnecting are inside the timed part. Each group takes one Edit and Post,
  // and the dt_atualizacao stamp takes one more, so eight groups make the nine posts reported
  // later.
  return secondsFor([&] {
    connection.Connect();
    pgmq.setSQL(select);
    pgmq.Open();
    for (const Group& group : posted) {
      pgmq.Edit();
      for (const auto& [column, value] : group) pgmq.FieldByName(column).SetAsInteger(value);
      pgmq.Post();
    }
    pgmq.Edit();
    pgmq.FieldByName("dt_atualizacao").SetAsDateTime(now());
    pgmq.Post();
    connection.Disconnect();
  });
}

int benchmark(const std::string& path, int repeats) {
  ProgramHarness program;
  MariaDbFixture servidor;
  // A single pgmq row whose name and period match the ini written below. This is the row the run
  // is expected to update.
  servidor.createPgmq();
  servidor.execute(
      "INSERT INTO pgmq (tx_aps, tp_situacao, dt_inicio, dt_termino) VALUES ('Centro', 'C', '2025-01-01', "
      "'2025-12-31')");
  // The id of that row; checkRun reads the written values back from it.
  const int row = std::stoi(*servidor.select("SELECT LAST_INSERT_ID()").at(0).at(0));
  program.writeSistemaIni(path);
  const MariaDbSettings& s = servidor.settings();
  program.writePgmqIni("[Servidor]\nHostName=" + s.host + "\nDatabase=" + servidor.database() + "\nUser=" + s.user +
                       "\nPassword=" + s.password + "\n[APS]\nNome=Centro\nPrazo=" + std::to_string(kPrazo) + "\n");

  TdtmSistemaTimer& dm = program.createDataModule();
  // Stopping the repeating timer keeps a later tick from connecting again. Calling its handler
  // directly connects at once, without an event loop.
  dm.tmrConexao.stop();
  dm.tmrConexaoTimer();
  if (!dm.IBODatabase.Connected()) throw Failure("the program did not connect to " + path);
  TfrmQuorbel& form = program.createMainWindow();

  fb::Database counting;
  counting.DatabaseName = path;
  counting.Connect();
  fb::Query countingQuery(counting);

  // The same period as the pgmq row's dt_inicio and dt_termino, so these groups are the statements
  // the run itself derives.
  const Periodo periodo{encodeDateTime({2025, 1, 1}), encodeDateTime({2025, 12, 31})};
  const std::vector<Grupo> groups = consultas::gruposDaExecucao(periodo, kPrazo);
  const std::vector<Sentenca> statements = runStatements(groups);

  // One untimed round each, so both find the pages in the cache.
  const long residentBefore = residentKiB();
  std::vector<std::int32_t> counts = serverCounts(countingQuery, statements);
  form.btnAtualizar->click();
  checkRun(program, servidor, row, groups, statements, counts);

  std::vector<double> runs;
  std::vector<double> server;
  // Each round runs first, then is checked against the counts of the round before (the first check
  // uses the untimed counts), and only then is the server's count taken again.
  for (int i = 0; i < repeats; ++i) {
    runs.push_back(secondsFor([&] { form.btnAtualizar->click(); }));
    checkRun(program, servidor, row, groups, statements, counts);
    server.push_back(secondsFor([&] { counts = serverCounts(countingQuery, statements); }));
  }
  const long peak = peakResidentKiB();
  const long resident = residentKiB();

  long long rows = 0;
  // Summed in long long, because twenty int32 counts can add up to more than an int32 holds.
  for (const std::int32_t c : counts) rows += c;
  const double a = median(runs);
  const double b = median(server);
  std::printf("machine                         %ld CPUs, %s\n", sysconf(_SC_NPROCESSORS_ONLN), cpuModel().c_str());
  std::printf("operator database               %s\n", path.c_str());
  std::printf("rows counted per run            %lld (20 statements)\n", rows);
  std::printf("complete run (median of %d)      %.3f s\n", repeats, a);
  std::printf("server COUNT(*) x 20 (median)   %.3f s\n", b);
  std::vector<double> paired;
  // Each round's ratio pairs a run with the server count taken right after it, so a slow spell
  // that hits both sides cancels out of that round.
  for (std::size_t i = 0; i < runs.size(); ++i) paired.push_back(runs[i] / server[i]);
  std::printf("ratio                           %.3f (median of the rounds' own ratios %.3f)\n", a / b,
              median(paired));
  std::printf("each round (run / server)      ");
  for (std::size_t i = 0; i < runs.size(); ++i) std::printf(" %.3f/%.3f", runs[i], server[i]);
  std::printf("\n");
  std::printf("resident memory                 peak %ld KiB, now %ld KiB (%ld KiB before the first run)\n", peak,
              resident, residentBefore);

  const double opens = printStatementBreakdown(statements, countingQuery, repeats);
  std::vector<double> sessions;
  for (int i = 0; i < repeats; ++i) {
    // Each session posts the values derived from the latest counts, using the form's connection
    // settings and its pgmq select.
    sessions.push_back(indicatorServerSession(form.ZConnection, form.tblPgmq.sql(), postedValues(groups, counts)));
  }
  // The run's median time minus the server's. The two lines that follow show parts that may
  // explain the gap: the opens, and the indicator server session.
  std::printf("\nthe run over the server's counting (medians)      %8.1f ms\n", (a - b) * 1000);
  std::printf("  opens of the run's statements                  %8.1f ms\n", opens * 1000);
  std::printf("  indicator server: connect, select, 9 posts     %8.1f ms\n", median(sessions) * 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means the command line was wrong; 1 means a failure during the benchmark.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <operator.fdb> [repeats=3]\n", argv[0]);
    return 2;
  }
  const auto repeats = argc == 3 ? parseInt32(argv[2]) : std::optional<std::int32_t>(3);
  if (!repeats || *repeats < 1) {
    std::fprintf(stderr, "repeats must be a positive number\n");
    return 2;
  }
  // Offscreen is set only when no platform is given already, so the user's choice stands and the
  // benchmark runs without a display.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName("Quorbel");
  // The same application settings the program makes, so the run behaves as it does in the program.
  QApplication::setQuitOnLastWindowClosed(false);
  try {
    // Failure and every other std::exception thrown while setting up or checking a run end here
    // with status 1.
    return benchmark(argv[1], *repeats);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

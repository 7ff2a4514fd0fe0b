// Fills an operator database with a year of made-up service orders, for the benchmarks and the demo.
//   generate_operator_db <path> [N=1000000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/core/IntConversion.h"
#include "support/FirebirdFixture.h"

namespace {

constexpr int kBatch = 100000;

std::string n(long long value) { return std::to_string(value); }

// A block that runs `body` once for each I from first to last, inside the engine.
std::string forEachRow(int first, int last, const std::string& declarations,
                       const std::string& body) {
  return "EXECUTE BLOCK AS DECLARE I INTEGER = " + n(first) + "; " + declarations +
         " BEGIN WHILE (I <= " + n(last) + ") DO BEGIN " + body + " I = I + 1; END END";
}

// Customers: about 3% registered as 'P', one in a thousand without a type.
std::string customers(int first, int last) {
  return forEachRow(
      first, last, "DECLARE R DOUBLE PRECISION;",
      "R = RAND(); INSERT INTO CTR_CLIENTES (ID_CLIENTE, TP_CADASTRO) VALUES (:I, "
      "CASE WHEN :R < 0.001 THEN NULL WHEN :R < 0.031 THEN 'P' WHEN :R < 0.6 THEN 'F' ELSE 'J' END);");
}

// How long a service order takes from its opening to its end, in days: over half within a day,
// one in five within the second, about one in eight beyond a week and one in fifty beyond fifteen
// days (up to thirty), so that every duration range of the indicators and the default deadline of
// 15 days are reached.
constexpr const char* kDuracaoAtendimento =
    "U = RAND(); D = CASE WHEN :U < 0.55 THEN RAND() WHEN :U < 0.75 THEN 1 + RAND() "
    "WHEN :U < 0.88 THEN 2 + RAND() * 5 WHEN :U < 0.94 THEN 7 + RAND() * 3 "
    "WHEN :U < 0.98 THEN 10 + RAND() * 5 ELSE 15 + RAND() * 15 END; ";

// Service orders over 2025, each opened early enough to end within the year: nine in ten finished
// ('E', with DT_TERMINO), the rest open or cancelled; three in ten never scheduled, the others
// scheduled between their opening and their end; most installations 'C'; call types mostly among
// the four the indicators look at.
std::string serviceOrders(int first, int last, int customerCount) {
  return forEachRow(
      first, last,
      "DECLARE R DOUBLE PRECISION; DECLARE T DOUBLE PRECISION; DECLARE U DOUBLE PRECISION; "
      "DECLARE D DOUBLE PRECISION; DECLARE INICIO DATE;",
      std::string("R = RAND(); T = RAND(); ") + kDuracaoAtendimento +
          "INICIO = CAST('01/01/2025 00:00:00' AS DATE) + RAND() * (364 - :D); "
          "INSERT INTO CAB_ATENDIMENTOS (ID_ATENDIMENTO, ID_TIPOATENDIMENTO, ID_CLIENTE, "
          "TP_INSTALACAO, TP_SITUACAO, TP_CHAMADO, NR_ESPERA, DT_ATENDIMENTO, DT_AGENDAMENTO, "
          "DT_TERMINO) VALUES (:I, 1 + FLOOR(RAND() * 9), 1 + FLOOR(RAND() * " + n(customerCount) +
          "), IIF(RAND() < 0.8, 'C', 'R'), "
          "CASE WHEN :R < 0.9 THEN 'E' WHEN :R < 0.95 THEN 'A' ELSE 'X' END, "
          "CASE WHEN :T < 0.4 THEN 'E' WHEN :T < 0.65 THEN 'C' WHEN :T < 0.8 THEN 'F' "
          "WHEN :T < 0.9 THEN 'P' ELSE 'R' END, "
          "FLOOR(RAND() * 61), :INICIO, IIF(RAND() < 0.3, NULL, :INICIO + RAND() * :D), "
          "IIF(:R < 0.9, :INICIO + :D, NULL));");
}

// Interruptions over 2025: most end within hours, one in four lasts more than half a day, one in
// seven more than a day and one in twenty more than two (up to five).
std::string interruptions(int first, int last) {
  return forEachRow(
      first, last, "DECLARE U DOUBLE PRECISION; DECLARE D DOUBLE PRECISION; DECLARE INICIO DATE;",
      "U = RAND(); D = CASE WHEN :U < 0.75 THEN RAND() * 0.5 WHEN :U < 0.85 THEN 0.5 + RAND() * 0.5 "
      "WHEN :U < 0.95 THEN 1 + RAND() ELSE 2 + RAND() * 3 END; "
      "INICIO = CAST('01/01/2025 00:00:00' AS DATE) + RAND() * (364 - :D); "
      "INSERT INTO CAB_INTERRUPCOES (ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO) "
      "VALUES (:I, IIF(RAND() < 0.8, 'C', 'R'), :INICIO, :INICIO + :D);");
}

template <typename Statement>
void inBatches(FirebirdFixtureDb& db, const char* what, int count, Statement statement) {
  const auto start = std::chrono::steady_clock::now();
  for (int first = 1; first <= count; first += kBatch) {
    db.execute(statement(first, std::min(count, first + kBatch - 1)));
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%-16s %9d rows  %6.1f s\n", what, count, took.count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <path> [N=1000000]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const auto parsed = argc == 3 ? quorbel::parseInt32(argv[2]) : std::optional<std::int32_t>(1000000);
  if (!parsed || *parsed < 1) {
    std::fprintf(stderr, "N must be a positive number\n");
    return 2;
  }
  const int orders = *parsed;
  if (std::filesystem::exists(path)) {
    std::fprintf(stderr, "%s already exists; remove it first\n", path.c_str());
    return 1;
  }
  try {
    FirebirdFixtureDb db(path);
    const int customerCount = std::max(1, orders / 10);
    const int interruptionCount = std::max(1, std::min(100000, orders / 10));
    for (int type = 1; type <= 9; ++type) {
      db.execute("INSERT INTO CAB_TIPOSATENDIMENTO VALUES (" + n(type) + ", '0" + n(type) + "')");
    }
    inBatches(db, "CTR_CLIENTES", customerCount,
              [](int first, int last) { return customers(first, last); });
    inBatches(db, "CAB_ATENDIMENTOS", orders, [customerCount](int first, int last) {
      return serviceOrders(first, last, customerCount);
    });
    inBatches(db, "CAB_INTERRUPCOES", interruptionCount,
              [](int first, int last) { return interruptions(first, last); });
    // Index selectivity as a database in use would have it, for the optimizer.
    for (const char* index : {"IX_TIPOSATENDIMENTO_ID", "IX_CLIENTES_ID", "IX_ATENDIMENTOS_TERMINO",
                              "IX_INTERRUPCOES_TERMINO"}) {
      db.execute(std::string("SET STATISTICS INDEX ") + index);
    }
    db.keep();
    std::printf("%s: %lld service orders finished in 2025\n", path.c_str(),
                static_cast<long long>(db.scalar(
                    "SELECT COUNT(*) FROM CAB_ATENDIMENTOS WHERE DT_TERMINO IS NOT NULL")));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

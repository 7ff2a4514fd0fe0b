// Times a record count taken the way the program takes it (setSQL, Open, RecordCount) against
// the server's own count of the same statement, on a database made by generate_operator_db.
//   count_benchmark <path> [repeats=5]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/core/IntConversion.h"
#include "platform/firebird/Database.h"
#include "platform/firebird/Query.h"

namespace {

using quorbel::fb::Query;

// The one statement both counts take: service orders joined to their customers, kept when
// DT_TERMINO lies between two literal timestamps. The server's count wraps this exact text in a
// derived table, so both sides count the same rows.
constexpr const char* kServiceOrders =
    "SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO "
    "FROM CAB_ATENDIMENTOS, CTR_CLIENTES "
    "WHERE CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE "
    "AND CAB_ATENDIMENTOS.DT_TERMINO >= '01/01/2025 00:00:00' "
    "AND CAB_ATENDIMENTOS.DT_TERMINO <= '12/31/2025 23:59:59'";

// Takes the values by copy, so sorting leaves the caller's vector as it was. An odd size gives the
// middle value; an even size averages the two middle ones. For example, {3, 1, 2, 4} sorts to 1,
// 2, 3, 4, middle is 2, and the result is (2 + 3) / 2 = 2.5. The callers always pass at least one
// value, because repeats is at least 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Times a single call of count on the steady clock, which does not jump when the wall clock is
// set. The count it returns comes back through rows, so a timed round also yields the number to
// compare.
template <typename Count>
double secondsFor(Count count, std::int32_t& rows) {
  const auto start = std::chrono::steady_clock::now();
  rows = count();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// ru_maxrss is the process's high-water mark, in kilobytes on Linux. It never falls, so a later
// reading covers everything since the process started.
long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means the command line was wrong; 1 means a database failure or a count
  // mismatch.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <path> [repeats=5]\n", argv[0]);
    return 2;
  }
  // An empty result (text that does not parse) and a value below 1 are both rejected.
  const auto repeats = argc == 3 ? quorbel::parseInt32(argv[2]) : std::optional<std::int32_t>(5);
  if (!repeats || *repeats < 1) {
    std::fprintf(stderr, "repeats must be a positive number\n");
    return 2;
  }
  try {
    quorbel::fb::Database database;
    database.DatabaseName = argv[1];
    database.Connect();
    // Read after Connect, so this figure already includes the client library and the attachment.
    const long residentAttached = peakResidentKiB();
    Query query(database);
    // Each call sets the SQL and opens the query again, then counts the way the program does:
    // RecordCount on the open result.
    const auto programCount = [&] {
      query.setSQL(kServiceOrders);
      query.Open();
      return query.RecordCount();
    };
    Query serverCount(database);
    const auto ownCount = [&] {
      // An unaliased COUNT(*) column is named COUNT by Firebird, which is the field read below.
      serverCount.setSQL(std::string("SELECT COUNT(*) FROM (") + kServiceOrders + ")");
      serverCount.Open();
      return serverCount.FieldByName("COUNT").AsInteger();
    };

    std::int32_t rows = 0;
    std::int32_t serverRows = 0;
    // One untimed round each, so both find the pages in the cache.
    secondsFor(programCount, rows);
    secondsFor(ownCount, serverRows);

    std::vector<double> program;
    std::vector<double> server;
    // The two ways alternate within each round, so drift in machine load touches both. A mismatch
    // in any round exits with 1 before anything is printed.
    for (int i = 0; i < *repeats; ++i) {
      program.push_back(secondsFor(programCount, rows));
      server.push_back(secondsFor(ownCount, serverRows));
      if (rows != serverRows) {
        std::fprintf(stderr, "counts differ: %d against %d\n", rows, serverRows);
        return 1;
      }
    }
    // For example, a median of 0.9 s for the program's way and 0.3 s for the server's prints a
    // ratio of 3.000; a ratio above 1 means the program's way is slower.
    const double a = median(program);
    const double b = median(server);
    std::printf("rows counted                 %d\n", rows);
    std::printf("Open + RecordCount (median)  %.3f s\n", a);
    std::printf("server COUNT(*) (median)     %.3f s\n", b);
    std::printf("ratio                        %.3f\n", a / b);
    // This peak is read after every round, so it includes the program's result sets, unlike the
    // figure taken once attached.
    std::printf("peak resident memory         %ld KiB (%ld KiB once attached)\n",
                peakResidentKiB(), residentAttached);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

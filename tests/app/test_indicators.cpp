#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "connection/udtmSistemaTimer.h"
#include "indicators/Consultas.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/core/DateTime.h"
#include "support/RunFixture.h"

using namespace quorbel;

namespace {

// The indicator period of the pgmq row under test: 4 to 27 March 2025, so every statement compares
// DT_TERMINO with '03/04/2025 00:00:00' and '03/27/2025 23:59:59'. Day and month differ and the
// day is above 12, so a day-first bound would select nothing or fail.
constexpr const char* kPeriodStart = "2025-03-04";
constexpr const char* kPeriodEnd = "2025-03-27";

// Most rows end at kEnd; kBackN is N days before it, kAheadN N days after it, so a row opened at
// kBackN took N days. The odd ones are written out: 1.0005 days is 1 day and 43.2 s, 1.001 days
// 1 day and 86.4 s.
constexpr const char* kEnd = "03/10/2025 12:00:00";
constexpr const char* kBack0_25 = "03/10/2025 06:00:00";
constexpr const char* kBack0_5 = "03/10/2025 00:00:00";
constexpr const char* kBack1 = "03/09/2025 12:00:00";
constexpr const char* kBack1_0005 = "03/09/2025 11:59:16.8";
constexpr const char* kBack1_001 = "03/09/2025 11:58:33.6";
constexpr const char* kBack1_5 = "03/09/2025 00:00:00";
constexpr const char* kBack2 = "03/08/2025 12:00:00";
constexpr const char* kBack2Plus = "03/08/2025 11:59:59.9999";  // 2 days and a tenth of a millisecond
constexpr const char* kBack2Sec = "03/08/2025 11:59:59";       // 2 days and a second
constexpr const char* kBack3 = "03/07/2025 12:00:00";
constexpr const char* kBack7 = "03/03/2025 12:00:00";
constexpr const char* kBack7Min = "03/03/2025 11:59:00";  // 7 days and a minute
constexpr const char* kBack10 = "02/28/2025 12:00:00";
constexpr const char* kBack10Min = "02/28/2025 11:59:00";
constexpr const char* kBack12 = "02/26/2025 12:00:00";
constexpr const char* kBack15 = "02/23/2025 12:00:00";
constexpr const char* kBack15Sec = "02/23/2025 11:59:59";
constexpr const char* kBack20 = "02/18/2025 12:00:00";
constexpr const char* kAhead0_5 = "03/11/2025 00:00:00";
constexpr const char* kAhead1 = "03/11/2025 12:00:00";
constexpr const char* kAhead3 = "03/13/2025 12:00:00";
constexpr const char* kAhead5 = "03/15/2025 12:00:00";
// The edges of the period.
constexpr const char* kFirstInstant = "03/04/2025 00:00:00";
constexpr const char* kJustBefore = "03/03/2025 23:59:59.9999";
constexpr const char* kLastSecond = "03/27/2025 23:59:59";
constexpr const char* kHalfSecondLate = "03/27/2025 23:59:59.5";
constexpr const char* kMidnightAfter = "03/28/2025 00:00:00";

constexpr const char* kNull = nullptr;
constexpr int kNullNumber = -1;

struct ServiceType {
  int id;
  const char* code;
};
const ServiceType kServiceTypes[] = {{2, "02"}, {3, "03"}, {5, "05"}, {6, "06"}, {7, "07"}};

struct Customer {
  int id;
  const char* registration;  // TP_CADASTRO
};
// Customer 9 has no row.
const Customer kCustomers[] = {
    {1, "N"},
    {2, "N"}, {2, "N"},  // twice under one id: every order of customer 2 counts twice
    {3, "P"},            // excluded
    {4, kNull},          // NULL fails "<> 'P'" too
    {5, "N"}, {5, "P"},  // twice, once excluded: counts once
};

struct Order {
  int id;
  int type;  // ID_TIPOATENDIMENTO: 2 is '02', 3 '03', 5 '05', 6 '06', 7 '07'; 99 has no type row
  int customer;
  const char* installation;  // TP_INSTALACAO
  const char* situation;     // TP_SITUACAO
  const char* call;          // TP_CHAMADO
  int wait;                  // NR_ESPERA
  const char* opened;        // DT_ATENDIMENTO
  const char* scheduled;     // DT_AGENDAMENTO
  const char* ended;         // DT_TERMINO
};

// CAB_ATENDIMENTOS. After each row: the columns it counts in (x2 = twice), or "none".
const Order kOrders[] = {
    // Type '03': the period's edges and the base filter. A row counted here counts in nr_01 and nr_08_a,
    // and 10 and 11, calls 'C' and 'F' of 2 days, also in nr_04_a.
    {10, 3, 1, "C", "E", "C", kNullNumber, "03/02/2025 00:00:00", kNull, kFirstInstant},    // first instant: counted
    {11, 3, 1, "C", "E", "F", kNullNumber, "03/25/2025 23:59:59", kNull, kLastSecond},      // last second: counted
    {12, 3, 1, "C", "E", "C", kNullNumber, "03/25/2025 23:59:59", kNull, kHalfSecondLate},  // half a second late: none
    {13, 3, 1, "C", "E", "C", kNullNumber, "03/01/2025 23:59:59", kNull, kJustBefore},      // 0.1 ms early: none
    {14, 3, 1, "C", "E", "C", kNullNumber, "03/26/2025 00:00:00", kNull, kMidnightAfter},   // midnight after: none
    {15, 3, 1, "C", "E", "C", kNullNumber, kBack1, kNull, kNull},                           // no end: none
    {16, 3, 2, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},                          // doubled customer: x2
    {17, 3, 3, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},                          // customer 'P': none
    {18, 3, 4, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},                          // customer NULL: none
    {19, 3, 9, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},                          // no customer row: none
    {20, 3, 5, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},                          // customer 'N'+'P': once
    {21, 3, 1, "C", "A", kNull, kNullNumber, kBack1, kNull, kEnd},                          // situation 'A': none
    {22, 3, 1, "R", "E", kNull, kNullNumber, kBack1, kNull, kEnd},                          // installation 'R': none
    {23, 7, 1, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},                          // type '07': none
    {24, 99, 1, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},                         // no type row: none
    // Type '05': nr_01 and the nr_10 buckets.
    {30, 5, 1, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},             // nr_01 nr_10_a
    {31, 5, 1, "C", "E", kNull, kNullNumber, kBack2, kBack1_0005, kEnd},       // nr_01 nr_10_b
    {32, 5, 1, "C", "E", kNull, kNullNumber, kBack10, kNull, kEnd},            // nr_01 nr_10_c
    {33, 5, 1, "C", "E", kNull, kNullNumber, kNull, kBack0_25, kEnd},          // scheduled only: nr_01 nr_10_a
    {34, 5, 1, "C", "E", kNull, kNullNumber, kBack1_0005, kNull, kEnd},        // between buckets: nr_01 only
    {35, 5, 2, "C", "E", kNull, kNullNumber, kBack1_5, kNull, kEnd},           // nr_01 x2, nr_10_b x2
    {36, 5, 1, "C", "A", kNull, kNullNumber, kBack1, kNull, kEnd},             // situation 'A': none
    {37, 5, 1, "C", "E", kNull, kNullNumber, kBack1, kNull, kHalfSecondLate},  // half a second late: none
    // Type '02': the nr_03 buckets.
    {40, 2, 1, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},          // exactly 1: nr_03_a
    {41, 2, 1, "C", "E", kNull, kNullNumber, kBack1_0005, kNull, kEnd},     // 1.0005: none
    {42, 2, 1, "C", "E", kNull, kNullNumber, kBack1_001, kNull, kEnd},      // exactly 1.001: nr_03_b
    {43, 2, 1, "C", "E", kNull, kNullNumber, kBack1_5, kNull, kEnd},        // nr_03_b
    {44, 2, 1, "C", "E", kNull, kNullNumber, kBack2, kNull, kEnd},          // exactly 2: nr_03_b
    {45, 2, 1, "C", "E", kNull, kNullNumber, kBack2Plus, kNull, kEnd},      // just over 2: nr_03_c
    {46, 2, 1, "C", "E", kNull, kNullNumber, kBack3, kBack0_5, kEnd},       // two buckets: nr_03_a nr_03_c
    {47, 2, 1, "C", "E", kNull, kNullNumber, kBack1_5, kBack1_0005, kEnd},  // nr_03_b
    {48, 2, 1, "C", "E", kNull, kNullNumber, kNull, kBack1_5, kEnd},        // scheduled only: nr_03_b
    {49, 2, 1, "C", "E", kNull, kNullNumber, kNull, kNull, kEnd},           // no start at all: none
    {50, 2, 1, "C", "E", kNull, kNullNumber, kAhead0_5, kNull, kEnd},       // ended before opening: nr_03_a
    {51, 2, 1, "C", "E", kNull, kNullNumber, kBack1, kNull, kNull},         // no end: none
    // Type '06': nr_02; the deadline decides, see kDeadlines.
    {60, 6, 1, "C", "E", kNull, kNullNumber, kBack15, kNull, kEnd},     // exactly 15 days
    {61, 6, 1, "C", "E", kNull, kNullNumber, kBack15Sec, kNull, kEnd},  // 15 days and a second
    {62, 6, 1, "C", "E", kNull, kNullNumber, kBack20, kBack3, kEnd},    // its two durations may disagree
    {63, 6, 1, "C", "E", kNull, kNullNumber, kEnd, kNull, kEnd},        // took 0 days
    {64, 6, 1, "C", "E", kNull, kNullNumber, kAhead5, kNull, kEnd},     // -5 days
    {65, 6, 1, "C", "E", kNull, kNullNumber, kNull, kAhead3, kEnd},     // scheduled only, -3 days
    {66, 6, 1, "C", "E", kNull, kNullNumber, kNull, kNull, kEnd},       // no start: never counted
    {67, 6, 1, "C", "E", kNull, kNullNumber, kBack1, kNull, kNull},     // no end: never counted
    {68, 6, 2, "C", "E", kNull, kNullNumber, kBack1, kNull, kEnd},      // doubled customer, 1 day
    // Calls 'C', 'E', 'F' (nr_04): no service type, time from opening alone.
    {70, kNullNumber, 1, "C", "E", "C", 5, kBack7, kNull, kEnd},                // exactly 7: nr_04_a (never nr_05)
    {71, kNullNumber, 1, "C", "E", "E", kNullNumber, kBack7Min, kNull, kEnd},   // nr_04_b
    {72, kNullNumber, 1, "C", "E", "F", kNullNumber, kBack10, kNull, kEnd},     // exactly 10: nr_04_b
    {73, kNullNumber, 1, "C", "E", "C", kNullNumber, kBack10Min, kNull, kEnd},  // nr_04_c
    {74, kNullNumber, 1, "C", "E", "C", kNullNumber, kAhead1, kNull, kEnd},     // -1 day: nr_04_a
    {75, kNullNumber, 1, "C", "E", "C", kNullNumber, kBack12, kBack3, kEnd},    // schedule ignored: nr_04_c
    {76, kNullNumber, 1, "C", "E", "C", kNullNumber, kNull, kBack1, kEnd},      // not opened: none
    {77, kNullNumber, 1, "C", "A", "C", kNullNumber, kBack1, kNull, kEnd},      // situation 'A': none
    {78, kNullNumber, 3, "C", "E", "F", kNullNumber, kBack1, kNull, kEnd},      // customer 'P': none
    {79, kNullNumber, 1, "C", "E", "X", kNullNumber, kBack1, kNull, kEnd},      // other call type: none
    {80, kNullNumber, 2, "C", "E", "E", kNullNumber, kBack1, kNull, kEnd},      // nr_04_a x2
    // Calls 'P' (nr_05): split by NR_ESPERA, whatever the situation.
    {90, kNullNumber, 1, "C", "E", "P", 20, kBack1, kNull, kEnd},             // nr_05_a (never nr_04)
    {91, kNullNumber, 1, "C", "A", "P", 21, kBack1, kNull, kEnd},             // situation 'A': nr_05_b
    {92, kNullNumber, 1, "C", "E", "P", kNullNumber, kBack1, kNull, kEnd},    // no NR_ESPERA: none
    {93, kNullNumber, 1, "C", kNull, "P", 5, kBack1, kNull, kEnd},            // situation NULL: nr_05_a
    {94, kNullNumber, 3, "C", "E", "P", 0, kBack1, kNull, kEnd},              // customer 'P': none
    {95, kNullNumber, 1, "R", "E", "P", 30, kBack1, kNull, kEnd},             // installation 'R': none
    {96, kNullNumber, 1, "C", "E", "P", 10, kBack1, kNull, kHalfSecondLate},  // half a second late: none
    {97, kNullNumber, 2, "C", "E", "P", 10, kBack1, kNull, kEnd},             // nr_05_a x2
    {98, kNullNumber, 4, "C", "E", "P", 25, kBack1, kNull, kEnd},             // customer NULL: none
    {99, kNullNumber, 1, "C", "E", "P", 21, kBack1, kNull, kNull},            // no end: none
};

struct Interruption {
  int id;
  const char* installation;
  const char* start;
  const char* end;
};

// CAB_INTERRUPCOES (nr_09).
const Interruption kInterruptions[] = {
    {1, "C", kBack1, kEnd},                                  // exactly 1: nr_09_a
    {2, "C", kBack1_0005, kEnd},                             // just over 1: nr_09_b
    {3, "C", kBack2, kEnd},                                  // exactly 2: nr_09_b
    {4, "C", kBack2Sec, kEnd},                               // just over 2: nr_09_c
    {5, "C", "02/20/2025 08:00:00", kFirstInstant},          // began before the period: nr_09_c
    {6, "C", "03/27/2025 23:00:00", kLastSecond},            // last second: nr_09_a
    {7, "C", "03/27/2025 23:00:00", kHalfSecondLate},        // half a second late: none
    {8, "C", "03/03/2025 12:00:00", "03/03/2025 23:59:59"},  // the day before: none
    {9, "R", kBack1, kEnd},                                  // installation 'R': none
    {10, "C", kBack1, kNull},                                // no end: none
    {11, "C", kNull, kEnd},                                  // no start: none
    {12, "C", kAhead0_5, kEnd},                              // ended before it began: nr_09_a
};

// The counts every run writes for the fixture above, worked out row by row; nr_02 depends on the
// deadline and is in kDeadlines.
const std::map<std::string, int> kExpected = {
    {"nr_01", 12},   // '03': 10, 11, 16 x2, 20; '05': 30, 31, 32, 33, 34, 35 x2
    {"nr_03_a", 3},  // 40, 46, 50
    {"nr_03_b", 5},  // 42, 43, 44, 47, 48
    {"nr_03_c", 2},  // 45, 46
    {"nr_04_a", 6},  // 10, 11, 70, 74, 80 x2
    {"nr_04_b", 2},  // 71, 72
    {"nr_04_c", 2},  // 73, 75
    {"nr_05_a", 4},  // 90, 93, 97 x2
    {"nr_05_b", 1},  // 91
    {"nr_08_a", 5},  // 10, 11, 16 x2, 20
    {"nr_09_a", 3},  // 1, 6, 12
    {"nr_09_b", 2},  // 2, 3
    {"nr_09_c", 2},  // 4, 5
    {"nr_10_a", 2},  // 30, 33
    {"nr_10_b", 3},  // 31, 35 x2
    {"nr_10_c", 1},  // 32
};

struct Deadline {
  const char* prazo;  // as pgmq.ini gives it
  int nr02a, nr02b, nr02c;
};
const Deadline kDeadlines[] = {
    {"15", 7, 2, 9},  // a: 60, 62, 63, 64, 65, 68 x2; b: 61, 62
    {"0", 3, 5, 8},   // a: 63, 64, 65; b: 60, 61, 62, 68 x2
    {"-3", 2, 6, 8},  // a: 64, 65; b: 60, 61, 62, 63, 68 x2
};

std::map<std::string, int> expectedFor(const Deadline& deadline) {
  auto values = kExpected;
  values["nr_02_a"] = deadline.nr02a;
  values["nr_02_b"] = deadline.nr02b;
  values["nr_02_c"] = deadline.nr02c;
  return values;
}

// The run's indicator groups, in the order in which it posts them.
const std::vector<std::vector<std::string>> kGroups = {
    {"nr_01"},
    {"nr_02_a", "nr_02_b", "nr_02_c"},
    {"nr_03_a", "nr_03_b", "nr_03_c"},
    {"nr_04_a", "nr_04_b", "nr_04_c"},
    {"nr_05_a", "nr_05_b"},
    {"nr_08_a"},
    {"nr_09_a", "nr_09_b", "nr_09_c"},
    {"nr_10_a", "nr_10_b", "nr_10_c"},
};

std::string text(const char* value) { return value ? "'" + std::string(value) + "'" : "NULL"; }
std::string number(int value) { return value == kNullNumber ? "NULL" : std::to_string(value); }

enum class Table { Types, Customers, Orders, Interruptions };

void fill(FirebirdFixtureDb& db, Table table) {
  switch (table) {
    case Table::Types:
      for (const auto& t : kServiceTypes)
        db.execute("INSERT INTO CAB_TIPOSATENDIMENTO (ID_TIPOATENDIMENTO, CD_TIPOATENDIMENTO) VALUES (" +
                   number(t.id) + ", " + text(t.code) + ")");
      break;
    case Table::Customers:
      for (const auto& c : kCustomers)
        db.execute("INSERT INTO CTR_CLIENTES (ID_CLIENTE, TP_CADASTRO) VALUES (" + number(c.id) + ", " +
                   text(c.registration) + ")");
      break;
    case Table::Orders:
      for (const auto& o : kOrders)
        db.execute(
            "INSERT INTO CAB_ATENDIMENTOS (ID_ATENDIMENTO, ID_TIPOATENDIMENTO, ID_CLIENTE, TP_INSTALACAO, "
            "TP_SITUACAO, TP_CHAMADO, NR_ESPERA, DT_ATENDIMENTO, DT_AGENDAMENTO, DT_TERMINO) VALUES (" +
            number(o.id) + ", " + number(o.type) + ", " + number(o.customer) + ", " + text(o.installation) + ", " +
            text(o.situation) + ", " + text(o.call) + ", " + number(o.wait) + ", " + text(o.opened) + ", " +
            text(o.scheduled) + ", " + text(o.ended) + ")");
      break;
    case Table::Interruptions:
      for (const auto& i : kInterruptions)
        db.execute("INSERT INTO CAB_INTERRUPCOES (ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO) VALUES (" +
                   number(i.id) + ", " + text(i.installation) + ", " + text(i.start) + ", " + text(i.end) + ")");
      break;
  }
}

void fillAll(FirebirdFixtureDb& db) {
  for (Table t : {Table::Types, Table::Customers, Table::Orders, Table::Interruptions}) fill(db, t);
}

// Columns the program does not know, so that a write beyond its twenty columns shows.
void addForeignColumns(RunFixture& f) {
  f.servidor.execute("ALTER TABLE pgmq ADD COLUMN nr_06 INT NULL, ADD COLUMN tx_obs VARCHAR(40) NULL");
}

constexpr const char* kOldStamp = "2001-02-03 04:05:06";

// Known old values in every column a run may write (and in the foreign ones).
void setOldValues(RunFixture& f, int id) {
  std::string sql = "UPDATE pgmq SET dt_atualizacao = '" + std::string(kOldStamp) + "', nr_06 = 6, tx_obs = 'x'";
  int old = 900;
  for (const auto& group : kGroups)
    for (const auto& column : group) sql += ", " + column + " = " + std::to_string(++old);
  f.servidor.execute(sql + " WHERE id = " + std::to_string(id));
}

std::map<std::string, std::string> row(RunFixture& f, int id) {
  const auto names = f.servidor.select(
      "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME = 'pgmq' ORDER BY ORDINAL_POSITION");
  const auto values = f.pgmqRow(id);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < names.size(); ++i) out[names[i].at(0).value()] = values.at(i);
  return out;
}

std::string localNow(int plusSeconds = 0) {
  return QDateTime::currentDateTime().addSecs(plusSeconds).toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

// A click on "Transmitir Dados" seen on one pgmq row: the row before it, and the local time around it.
class ClickOnRow {
 public:
  ClickOnRow(RunFixture& f, int id) : f_(f), id_(id), before_(row(f, id)) {}

  void click() {
    from_ = localNow();
    f_.click();
    to_ = localNow(1);
  }

  // The columns in `fresh` hold their new values, dt_atualizacao lies within the click when
  // `stamped` and is unchanged otherwise, and every other column is unchanged.
  void expectRow(const std::map<std::string, int>& fresh, bool stamped) const {
    const auto after = row(f_, id_);
    ASSERT_EQ(before_.size(), after.size());
    for (const auto& [column, value] : after) {
      SCOPED_TRACE(column);
      if (const auto it = fresh.find(column); it != fresh.end()) {
        EXPECT_EQ(value, std::to_string(it->second));
      } else if (column == "dt_atualizacao" && stamped) {
        EXPECT_GE(value, from_);
        EXPECT_LE(value, to_);
      } else {
        EXPECT_EQ(value, before_.at(column));
      }
    }
    for (const auto& [column, value] : fresh) EXPECT_EQ(after.count(column), 1u) << column;
  }

 private:
  RunFixture& f_;
  int id_;
  std::map<std::string, std::string> before_;
  std::string from_, to_;
};

using PgmqRow = std::map<std::string, std::string>;

// Every row of pgmq, each as column -> value.
std::vector<PgmqRow> pgmqRows(RunFixture& f) {
  const auto names = f.servidor.select(
      "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME = 'pgmq' ORDER BY ORDINAL_POSITION");
  std::vector<PgmqRow> rows;
  for (const auto& values : f.servidor.select("SELECT * FROM pgmq")) {
    PgmqRow& r = rows.emplace_back();
    for (std::size_t i = 0; i < names.size(); ++i) r[names[i].at(0).value()] = values.at(i).value_or("NULL");
  }
  return rows;
}

// The posts of a complete run: one per group, then the stamp.
const int kPostsPerRun = static_cast<int>(kGroups.size()) + 1;

// A click on "Transmitir Dados" seen on the whole of a pgmq without a key, where a trigger counts
// every update of a row in versao and keeps the count before it in versao_anterior.
class ClickOnKeylessPgmq {
 public:
  explicit ClickOnKeylessPgmq(RunFixture& f) : f_(f), before_(pgmqRows(f)) {}

  void click() {
    from_ = localNow();
    f_.click();
    to_ = localNow(1);
  }

  // Exactly one row changed, and it took every post of the run: the columns in `fresh` hold their
  // new values, dt_atualizacao lies within the click, versao counts the run's posts, and every other
  // column is unchanged.
  ::testing::AssertionResult oneRowTookTheRun(const std::map<std::string, int>& fresh) const {
    std::vector<PgmqRow> gone = before_, added;
    for (const PgmqRow& r : pgmqRows(f_)) {
      if (const auto it = std::find(gone.begin(), gone.end(), r); it != gone.end())
        gone.erase(it);
      else
        added.push_back(r);
    }
    if (gone.size() != 1 || added.size() != 1)
      return ::testing::AssertionFailure() << gone.size() << " rows changed into " << added.size() << " rows";
    const PgmqRow& after = added.front();
    PgmqRow expected = gone.front();
    for (const auto& [column, value] : fresh) expected[column] = std::to_string(value);
    const int versao = std::stoi(expected.at("versao"));
    expected["versao"] = std::to_string(versao + kPostsPerRun);
    expected["versao_anterior"] = std::to_string(versao + kPostsPerRun - 1);
    const std::string& stamp = after.at("dt_atualizacao");
    if (stamp < from_ || stamp > to_)
      return ::testing::AssertionFailure() << "dt_atualizacao " << stamp << " is not within the click";
    expected["dt_atualizacao"] = stamp;
    auto result = ::testing::AssertionSuccess();
    if (after != expected) {
      result = ::testing::AssertionFailure();
      for (const auto& [column, value] : expected)
        if (after.at(column) != value) result << column << " is " << after.at(column) << ", not " << value << "; ";
    }
    return result;
  }

 private:
  RunFixture& f_;
  std::vector<PgmqRow> before_;
  std::string from_, to_;
};

// What the operator database receives during a complete run over that period with Prazo=15, in
// order, piece by piece: the configuration table the connection step opens, then the run's twenty
// statements with the two look-ups in their places.
struct Received {
  const char* name;
  std::string text;
};

// Pieces 2 to 7 of most statements on service orders: the period's bounds around the upper
// comparison, then the base service filter.
const std::string kServiceTail =
    "'03/04/2025 00:00:00'"
    " AND CAB_ATENDIMENTOS.DT_TERMINO <= "
    "'03/27/2025 23:59:59'"
    " AND CAB_ATENDIMENTOS.TP_SITUACAO = 'E' "
    " AND CAB_ATENDIMENTOS.TP_INSTALACAO = 'C' "
    " AND CTR_CLIENTES.TP_CADASTRO <> 'P' ";
// The calls of type 'P' leave the situation out.
const std::string kCallPTail =
    "'03/04/2025 00:00:00'"
    " AND CAB_ATENDIMENTOS.DT_TERMINO <= "
    "'03/27/2025 23:59:59'"
    " AND CAB_ATENDIMENTOS.TP_INSTALACAO = 'C' "
    " AND CTR_CLIENTES.TP_CADASTRO <> 'P' ";
const std::string kInterruptionTail =
    "'03/04/2025 00:00:00'"
    " AND CAB_INTERRUPCOES.DT_TERMINO <= "
    "'03/27/2025 23:59:59'"
    " AND CAB_INTERRUPCOES.TP_INSTALACAO = 'C' ";

const std::vector<Received> kReceived = {
    {"CAB_CONFIGURACAO", "SELECT * FROM CAB_CONFIGURACAO"},
    {"nr_01",
     std::string(" SELECT COUNT(*) NR_QUANTIDADE FROM CAB_ATENDIMENTOS, CAB_TIPOSATENDIMENTO, CTR_CLIENTES  WHERE "
     "CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '03' "
     "OR  CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '05')  AND CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kServiceTail},
    {"nr_02_a",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
     "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '06' AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (    (DT_AGENDAMENTO IS NOT NULL AND "
     "DT_TERMINO-DT_AGENDAMENTO <= ") +
     "15"
     ") "
     "   OR "
     "   (DT_TERMINO-DT_ATENDIMENTO <= "
     "15"
     ") "
     " ) "
     " AND CAB_ATENDIMENTOS.DT_TERMINO >= " +
     kServiceTail},
    {"nr_02_b",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
     "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '06' AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (    (DT_AGENDAMENTO IS NOT NULL AND "
     "DT_TERMINO-DT_AGENDAMENTO > ") +
     "15"
     ") "
     "   OR "
     "   (DT_TERMINO-DT_ATENDIMENTO > "
     "15"
     ") "
     " ) "
     " AND CAB_ATENDIMENTOS.DT_TERMINO >= " +
     kServiceTail},
    {"nr_03_a",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
     "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '02' AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (    (DT_AGENDAMENTO IS NOT NULL AND "
     "DT_TERMINO-DT_AGENDAMENTO <= 1)    OR    (DT_TERMINO-DT_ATENDIMENTO <= 1)  )  AND "
     "CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kServiceTail},
    {"nr_03_b",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
     "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '02' AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (    (DT_AGENDAMENTO IS NOT NULL AND "
     "DT_TERMINO-DT_AGENDAMENTO BETWEEN 1.001 AND 2)    OR    (DT_TERMINO-DT_ATENDIMENTO BETWEEN 1.001 AND 2)  )  "
     "AND CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kServiceTail},
    {"nr_03_c",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
     "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '02' AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (    (DT_AGENDAMENTO IS NOT NULL AND "
     "DT_TERMINO-DT_AGENDAMENTO > 2)    OR    (DT_TERMINO-DT_ATENDIMENTO > 2)  )  AND CAB_ATENDIMENTOS.DT_TERMINO "
     ">= ") +
     kServiceTail},
    {"nr_04_a",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES  WHERE (CAB_ATENDIMENTOS.TP_CHAMADO = 'C' OR CAB_ATENDIMENTOS.TP_CHAMADO = "
     "'E' OR CAB_ATENDIMENTOS.TP_CHAMADO = 'F')  AND CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND "
     "DT_TERMINO-DT_ATENDIMENTO <= 7  AND CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kServiceTail},
    {"nr_04_b",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES  WHERE (CAB_ATENDIMENTOS.TP_CHAMADO = 'C' OR CAB_ATENDIMENTOS.TP_CHAMADO = "
     "'E' OR CAB_ATENDIMENTOS.TP_CHAMADO = 'F')  AND CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND "
     "DT_TERMINO-DT_ATENDIMENTO > 7 AND DT_TERMINO-DT_ATENDIMENTO <= 10 AND CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kServiceTail},
    {"nr_04_c",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES  WHERE (CAB_ATENDIMENTOS.TP_CHAMADO = 'C' OR CAB_ATENDIMENTOS.TP_CHAMADO = "
     "'E' OR CAB_ATENDIMENTOS.TP_CHAMADO = 'F')  AND CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND "
     "DT_TERMINO-DT_ATENDIMENTO > 10 AND CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kServiceTail},
    {"nr_05_a",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES  WHERE CAB_ATENDIMENTOS.TP_CHAMADO = 'P'  AND CAB_ATENDIMENTOS.ID_CLIENTE = "
     "CTR_CLIENTES.ID_CLIENTE  AND CAB_ATENDIMENTOS.NR_ESPERA <= 20  AND CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kCallPTail},
    {"nr_05_b",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES  WHERE CAB_ATENDIMENTOS.TP_CHAMADO = 'P'  AND CAB_ATENDIMENTOS.ID_CLIENTE = "
     "CTR_CLIENTES.ID_CLIENTE  AND NR_ESPERA > 20  AND CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kCallPTail},
    {"tipo 03", "SELECT ID_TIPOATENDIMENTO FROM CAB_TIPOSATENDIMENTO WHERE CD_TIPOATENDIMENTO = '03' "},
    {"nr_08_a",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
     "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '03' AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kServiceTail},
    {"nr_09_a",
     std::string(" SELECT ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO  FROM CAB_INTERRUPCOES  WHERE "
     "DT_TERMINO-DT_INICIO <= 1  AND CAB_INTERRUPCOES.DT_TERMINO >= ") +
     kInterruptionTail},
    {"nr_09_b",
     std::string(" SELECT ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO  FROM CAB_INTERRUPCOES  WHERE "
     "DT_TERMINO-DT_INICIO > 1 AND DT_TERMINO-DT_INICIO <= 2  AND CAB_INTERRUPCOES.DT_TERMINO >= ") +
     kInterruptionTail},
    {"nr_09_c",
     std::string(" SELECT ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO  FROM CAB_INTERRUPCOES  WHERE "
     "DT_TERMINO-DT_INICIO > 2  AND CAB_INTERRUPCOES.DT_TERMINO >= ") +
     kInterruptionTail},
    {"tipo 05", "SELECT ID_TIPOATENDIMENTO FROM CAB_TIPOSATENDIMENTO WHERE CD_TIPOATENDIMENTO = '05' "},
    {"nr_10_a",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
     "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '05' AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (    (DT_AGENDAMENTO IS NOT NULL AND "
     "DT_TERMINO-DT_AGENDAMENTO <= 1)    OR    (DT_TERMINO-DT_ATENDIMENTO <= 1)  )  AND "
     "CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kServiceTail},
    {"nr_10_b",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
     "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '05' AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (    (DT_AGENDAMENTO IS NOT NULL AND "
     "DT_TERMINO-DT_AGENDAMENTO BETWEEN 1.001 AND 2)    OR    (DT_TERMINO-DT_ATENDIMENTO BETWEEN 1.001 AND 2)  )  "
     "AND CAB_ATENDIMENTOS.DT_TERMINO >= ") +
     kServiceTail},
    {"nr_10_c",
     std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
     "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
     "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '05' AND "
     "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (    (DT_AGENDAMENTO IS NOT NULL AND "
     "DT_TERMINO-DT_AGENDAMENTO > 2)    OR    (DT_TERMINO-DT_ATENDIMENTO > 2)  )  AND CAB_ATENDIMENTOS.DT_TERMINO "
     ">= ") +
     kServiceTail},
};

const std::string& received(const std::string& name) {
  for (const Received& r : kReceived)
    if (r.name == name) return r.text;
  throw std::out_of_range(name);
}

// nr_02_b with a negative deadline: the sign follows the operator's blank.
const std::string kNr02bPrazoMenos3 =
    std::string(" SELECT ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO  FROM "
    "CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = "
    "CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO  AND CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '06' AND "
    "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE  AND (    (DT_AGENDAMENTO IS NOT NULL AND "
    "DT_TERMINO-DT_AGENDAMENTO > ") +
    "-3"
    ") "
    "   OR "
    "   (DT_TERMINO-DT_ATENDIMENTO > "
    "-3"
    ") "
    " ) "
    " AND CAB_ATENDIMENTOS.DT_TERMINO >= " +
    kServiceTail;

}  // namespace

TEST(Indicators, CompleteRunWritesTheNineteenCountsAndTheStampForEachDeadline) {
  RunFixture f;
  fillAll(*f.operadora);
  addForeignColumns(f);
  const int target = f.addPgmqRow("Centro", "C", kPeriodStart, kPeriodEnd);
  const int other = f.addPgmqRow("Norte", "A", kPeriodStart, kPeriodEnd);
  setOldValues(f, other);
  const auto otherBefore = row(f, other);

  for (const Deadline& deadline : kDeadlines) {
    SCOPED_TRACE(std::string("Prazo=") + deadline.prazo);
    f.writePgmqIni("Centro", deadline.prazo);
    setOldValues(f, target);
    ClickOnRow run(f, target);

    run.click();

    ASSERT_TRUE(f.program.dialogs.shown.empty()) << f.program.dialogs.shown[0].text;
    ASSERT_EQ(f.program.logLines().back(), "Aguardando a próxima transmissão...");
    run.expectRow(expectedFor(deadline), true);
    EXPECT_EQ(row(f, other), otherBefore);
    EXPECT_TRUE(f.form->tmrAtualizar.isActive());
    EXPECT_EQ(f.form->tmrAtualizar.interval(), 3600000);
  }
}

TEST(Indicators, CompleteRunSendsTheseStatementsInThisOrder) {
  RunFixture f;
  f.addPgmqRow("Centro", "C", kPeriodStart, kPeriodEnd);
  std::vector<std::string> sent;
  f.dm->IBODatabase.OnStatement = [&sent](const std::string& sql) { sent.push_back(sql); };

  f.click();

  ASSERT_TRUE(f.program.dialogs.shown.empty()) << f.program.dialogs.shown[0].text;
  ASSERT_EQ(f.program.logLines().back(), "Aguardando a próxima transmissão...");
  EXPECT_EQ(sent.size(), kReceived.size());
  for (std::size_t i = 0; i < std::min(sent.size(), kReceived.size()); ++i)
    EXPECT_EQ(sent[i], kReceived[i].text) << i << ": " << kReceived[i].name;
}

TEST(Indicators, StatementTextsForAPeriod) {
  // The time of day in the period values must not reach the bounds, not even a millisecond
  // before midnight.
  const consultas::Periodo p{encodeDateTime({2025, 3, 4, 23, 59, 59, 999}), encodeDateTime({2025, 3, 27, 0, 0, 0, 1})};
  const auto textsFor = [&p](std::int32_t prazo) {
    std::map<std::string, std::string> texts;
    for (const auto& group : consultas::gruposDaExecucao(p, prazo))
      for (const auto& statement : group.sentencas) texts[statement.nome] = statement.texto;
    return texts;
  };
  auto built = textsFor(15);
  EXPECT_EQ(built.size(), kReceived.size() - 1);
  for (std::size_t i = 1; i < kReceived.size(); ++i)
    EXPECT_EQ(built[kReceived[i].name], kReceived[i].text) << kReceived[i].name;
  EXPECT_EQ(textsFor(-3)["nr_02_b"], kNr02bPrazoMenos3);

  // The interruption statements: the head up to the lower comparison, start bound, the 36 characters
  // of the upper comparison, end bound, the 42 characters of the installation test.
  const struct {
    const char* name;
    std::size_t head;
  } ranges[] = {{"nr_09_a", 153}, {"nr_09_b", 182}, {"nr_09_c", 152}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.name);
    const std::string& sql = built[r.name];
    ASSERT_EQ(sql.size(), r.head + 21 + 36 + 21 + 42);
    EXPECT_EQ(sql.substr(r.head - 36, 36), " AND CAB_INTERRUPCOES.DT_TERMINO >= ");
    EXPECT_EQ(sql.substr(r.head, 21), "'03/04/2025 00:00:00'");
    EXPECT_EQ(sql.substr(r.head + 21, 36), " AND CAB_INTERRUPCOES.DT_TERMINO <= ");
    EXPECT_EQ(sql.substr(r.head + 57, 21), "'03/27/2025 23:59:59'");
    EXPECT_EQ(sql.substr(r.head + 78), " AND CAB_INTERRUPCOES.TP_INSTALACAO = 'C' ");
  }
}

TEST(Indicators, StatementThatCannotBePreparedEndsTheRunAtItsGroup) {
  struct Case {
    const char* name;
    const char* breakIt;
    std::size_t failingGroup;  // index in kGroups
    const std::string& statement;  // the first statement of that group, as the run sent it
    std::vector<std::string> repair;
    Table refill;
  };
  const Case cases[] = {
      {"TP_CADASTRO gone", "ALTER TABLE CTR_CLIENTES DROP TP_CADASTRO", 0, received("nr_01"),
       {"ALTER TABLE CTR_CLIENTES ADD TP_CADASTRO CHAR(1)", "DELETE FROM CTR_CLIENTES"}, Table::Customers},
      {"DT_AGENDAMENTO gone", "ALTER TABLE CAB_ATENDIMENTOS DROP DT_AGENDAMENTO", 1, received("nr_02_a"),
       {"ALTER TABLE CAB_ATENDIMENTOS ADD DT_AGENDAMENTO DATE", "DELETE FROM CAB_ATENDIMENTOS"}, Table::Orders},
      {"TP_CHAMADO gone", "ALTER TABLE CAB_ATENDIMENTOS DROP TP_CHAMADO", 3, received("nr_04_a"),
       {"ALTER TABLE CAB_ATENDIMENTOS ADD TP_CHAMADO CHAR(1)", "DELETE FROM CAB_ATENDIMENTOS"}, Table::Orders},
      {"NR_ESPERA gone", "ALTER TABLE CAB_ATENDIMENTOS DROP NR_ESPERA", 4, received("nr_05_a"),
       {"ALTER TABLE CAB_ATENDIMENTOS ADD NR_ESPERA INTEGER", "DELETE FROM CAB_ATENDIMENTOS"}, Table::Orders},
      {"CAB_INTERRUPCOES gone", "DROP TABLE CAB_INTERRUPCOES", 6, received("nr_09_a"),
       {"CREATE TABLE CAB_INTERRUPCOES (ID_INTERRUPCAO INTEGER NOT NULL PRIMARY KEY, TP_INSTALACAO CHAR(1), "
        "DT_INICIO DATE, DT_TERMINO DATE)"},
       Table::Interruptions},
  };
  const auto expected = expectedFor(kDeadlines[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    fillAll(*f.operadora);
    addForeignColumns(f);
    const int target = f.addPgmqRow("Centro", "C", kPeriodStart, kPeriodEnd);
    setOldValues(f, target);
    f.operadora->execute(c.breakIt);
    ClickOnRow failing(f, target);
    ASSERT_TRUE(f.form->tmrAtualizar.isActive());

    failing.click();

    ASSERT_EQ(f.program.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.program.dialogs.shown[0].kind, "exception");
    EXPECT_EQ(f.program.dialogs.shown[0].text, "Falha ao preparar a sentença.");
    EXPECT_EQ(f.dm->qryConsulta.sql(), c.statement);
    EXPECT_EQ(f.program.logLines().size(), 4u);  // three of the connection, then the start of the run
    std::map<std::string, int> posted;
    for (std::size_t g = 0; g < c.failingGroup; ++g)
      for (const auto& column : kGroups[g]) posted[column] = expected.at(column);
    failing.expectRow(posted, false);
    EXPECT_FALSE(f.form->tmrAtualizar.isActive());

    for (const auto& sql : c.repair) f.operadora->execute(sql);
    fill(*f.operadora, c.refill);
    ClickOnRow repaired(f, target);
    repaired.click();

    EXPECT_EQ(f.program.dialogs.shown.size(), 1u);
    repaired.expectRow(expected, true);
    EXPECT_TRUE(f.form->tmrAtualizar.isActive());
    EXPECT_EQ(f.form->tmrAtualizar.interval(), 3600000);
  }
}

TEST(Indicators, MissingServiceTypes03And05) {
  struct Case {
    const char* name;
    const char* codes;  // removed from CAB_TIPOSATENDIMENTO
    std::map<std::string, int> changed;
  };
  const Case cases[] = {
      // nr_01 keeps the '05' orders: 30, 31, 32, 33, 34, 35 x2. nr_04 has no type join, so the
      // calls of orders 10 and 11 still count there.
      {"no '03'", "('03')", {{"nr_01", 7}, {"nr_08_a", 0}}},
      // nr_01 keeps the '03' orders: 10, 11, 16 x2, 20.
      {"no '05'", "('05')", {{"nr_01", 5}, {"nr_10_a", 0}, {"nr_10_b", 0}, {"nr_10_c", 0}}},
      {"neither", "('03', '05')", {{"nr_01", 0}, {"nr_08_a", 0}, {"nr_10_a", 0}, {"nr_10_b", 0}, {"nr_10_c", 0}}},
  };
  RunFixture f;
  fillAll(*f.operadora);
  addForeignColumns(f);
  const int target = f.addPgmqRow("Centro", "C", kPeriodStart, kPeriodEnd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.operadora->execute("DELETE FROM CAB_TIPOSATENDIMENTO");
    fill(*f.operadora, Table::Types);
    f.operadora->execute(std::string("DELETE FROM CAB_TIPOSATENDIMENTO WHERE CD_TIPOATENDIMENTO IN ") + c.codes);
    setOldValues(f, target);
    ClickOnRow run(f, target);

    run.click();

    ASSERT_TRUE(f.program.dialogs.shown.empty()) << f.program.dialogs.shown[0].text;
    auto expected = expectedFor(kDeadlines[0]);
    for (const auto& [column, value] : c.changed) expected[column] = value;
    run.expectRow(expected, true);
  }
}

// Without a key the run finds its row by its values. Two candidate rows alike in every column, or
// but for counts that the run writes later, and a trigger that changes two more columns of the row
// on every update, must not lead some of a run's posts to the other row.
TEST(Indicators, PgmqWithoutKeyTakesEveryPostOfARunIntoOneRow) {
  const auto expected = expectedFor(kDeadlines[0]);
  struct Case {
    const char* name;
    std::vector<std::string> otherHolds;  // columns whose run values the other row holds already
  };
  const Case cases[] = {
      {"two equal rows", {}},
      {"the other row holds the last group's counts", kGroups.back()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    fillAll(*f.operadora);
    addForeignColumns(f);
    f.servidor.execute(
        "ALTER TABLE pgmq ADD COLUMN versao INT NOT NULL DEFAULT 0, ADD COLUMN versao_anterior INT NULL");
    setOldValues(f, f.addPgmqRow("Centro", "C", kPeriodStart, kPeriodEnd));
    f.servidor.execute("ALTER TABLE pgmq DROP COLUMN id");
    f.servidor.execute("CREATE TEMPORARY TABLE copia AS SELECT * FROM pgmq");
    for (const std::string& column : c.otherHolds)
      f.servidor.execute("UPDATE copia SET " + column + " = " + std::to_string(expected.at(column)));
    f.servidor.execute("INSERT INTO pgmq SELECT * FROM copia");
    f.servidor.execute(
        "CREATE TRIGGER pgmq_versao BEFORE UPDATE ON pgmq FOR EACH ROW "
        "SET NEW.versao_anterior = OLD.versao, NEW.versao = OLD.versao + 1");

    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      ClickOnKeylessPgmq click(f);
      click.click();
      ASSERT_TRUE(f.program.dialogs.shown.empty()) << f.program.dialogs.shown[0].text;
      ASSERT_EQ(f.program.logLines().back(), "Aguardando a próxima transmissão...");
      EXPECT_TRUE(click.oneRowTookTheRun(expected));
    }
  }
}

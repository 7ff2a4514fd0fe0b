#include <gtest/gtest.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "support/ProcessMemory.h"
#include "support/RunFixture.h"

using namespace quorbel;

namespace {

constexpr int kRuns = 500;
constexpr int kSettledRun = 20;
// Growth allowed between the settled run and the last one: about 4 KiB a run. Measured here,
// the runs themselves grow by a few KiB in all, while one statement handle left behind by every
// run (even that of the one-column look-up) adds about 29 KiB a run and one unfreed one-row
// result set of the indicator server about 16 KiB.
constexpr long kResidentGrowthLimitKiB = 2048;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The open file descriptors of this process, by what they refer to.
std::map<std::string, int> openFileDescriptors() {
  std::map<std::string, int> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    ++targets[error ? std::string("?") : target.string()];
  }
  return targets;
}

int total(const std::map<std::string, int>& targets) {
  int sum = 0;
  for (const auto& [target, count] : targets) sum += count;
  return sum;
}

// What is open now and was not (as often) before.
std::string newDescriptors(const std::map<std::string, int>& before, const std::map<std::string, int>& after) {
  std::string out;
  for (const auto& [target, count] : after) {
    const auto it = before.find(target);
    const int was = it == before.end() ? 0 : it->second;
    if (count > was) out += "  " + target + " x" + std::to_string(count - was) + "\n";
  }
  return out;
}

// The log holds exactly the seven lines of a complete run.
testing::AssertionResult logIsOneCompleteRun(const TfrmQuorbel& form, int run) {
  static const std::regex started(R"(Início da transmissão em \d\d/\d\d/\d{4} \d\d:\d\d)");
  static const std::regex ended(R"(Fim da atualização em \d\d/\d\d/\d{4} \d\d:\d\d)");
  const QTextDocument& log = *form.memSaida->document();
  if (log.blockCount() != 7) {
    return testing::AssertionFailure() << "run " << run << " wrote " << log.blockCount() << " lines";
  }
  std::vector<std::string> tail(7);
  QTextBlock block = log.lastBlock();
  for (int i = 6; i >= 0; --i, block = block.previous()) tail[static_cast<std::size_t>(i)] = block.text().toStdString();
  const bool complete = tail[0] == "Conectando ao servidor remoto..." && tail[1] == "Conexão realizada..." &&
                        tail[2] == "APS: Centro" && std::regex_match(tail[3], started) &&
                        std::regex_match(tail[4], ended) && tail[5] == std::string(55, '-') &&
                        tail[6] == "Aguardando a próxima transmissão...";
  if (complete) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure() << "run " << run << " wrote:";
  for (const auto& line : tail) failure << "\n  " << line;
  return failure;
}

struct Sample {
  std::map<std::string, int> descriptors;
  long residentKiB = 0;
};

}  // namespace

// Hundreds of complete runs in one process, as months of hourly runs of the unattended program:
// every run ends complete and writes the same counts, and no run leaves a descriptor or memory
// behind (sessions, statements, result sets, client libraries).
TEST(Endurance, FiveHundredCompleteRunsLeaveNoDescriptorsAndNoMemoryBehind) {
  const auto start = std::chrono::steady_clock::now();
  RunFixture f;
  for (const char* statement : {
           "INSERT INTO CAB_TIPOSATENDIMENTO VALUES (1, '02')",
           "INSERT INTO CAB_TIPOSATENDIMENTO VALUES (2, '03')",
           "INSERT INTO CAB_TIPOSATENDIMENTO VALUES (3, '05')",
           "INSERT INTO CAB_TIPOSATENDIMENTO VALUES (4, '06')",
           "INSERT INTO CTR_CLIENTES VALUES (1, 'F')",
           "INSERT INTO CTR_CLIENTES VALUES (2, 'P')",
           // Two orders of type 03 on calls; the second one's customer is registered as 'P', which leaves it out.
           "INSERT INTO CAB_ATENDIMENTOS VALUES (1, 2, 1, 'C', 'E', 'C', 10, '03/10/2025 12:00:00', "
           "'03/10/2025 13:00:00', '03/10/2025 18:00:00')",
           "INSERT INTO CAB_ATENDIMENTOS VALUES (2, 2, 2, 'C', 'E', 'C', 10, '03/10/2025 12:00:00', NULL, "
           "'03/10/2025 18:00:00')",
           // Type 05 on a call of type 'P' that waited, a day and a quarter.
           "INSERT INTO CAB_ATENDIMENTOS VALUES (3, 3, 1, 'C', 'E', 'P', 30, '03/09/2025 12:00:00', NULL, "
           "'03/10/2025 18:00:00')",
           // Type 06 past the deadline, on a long call.
           "INSERT INTO CAB_ATENDIMENTOS VALUES (4, 4, 1, 'C', 'E', 'E', 5, '02/01/2025 12:00:00', NULL, "
           "'03/10/2025 12:00:00')",
           // Type 02 within a day, and one still open.
           "INSERT INTO CAB_ATENDIMENTOS VALUES (5, 1, 1, 'C', 'E', 'F', 5, '03/10/2025 06:00:00', NULL, "
           "'03/10/2025 12:00:00')",
           "INSERT INTO CAB_ATENDIMENTOS VALUES (6, 1, 1, 'C', 'A', 'F', 5, '03/10/2025 06:00:00', NULL, NULL)",
           "INSERT INTO CAB_INTERRUPCOES VALUES (1, 'C', '03/10/2025 00:00:00', '03/10/2025 12:00:00')",
           "INSERT INTO CAB_INTERRUPCOES VALUES (2, 'C', '03/01/2025 00:00:00', '03/04/2025 00:00:00')",
       }) {
    f.operadora->execute(statement);
  }
  const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-12-31");
  const auto counts = [&] {
    auto values = f.pgmqRow(row);
    values.erase(values.begin() + 5);  // dt_atualizacao changes with every run
    return values;
  };

  std::vector<std::string> firstCounts;
  Sample settled;
  Sample last;
  for (int run = 1; run <= kRuns; ++run) {
    f.click();
    ASSERT_TRUE(logIsOneCompleteRun(*f.form, run));
    ASSERT_TRUE(f.program.dialogs.shown.empty()) << "run " << run << ": " << f.program.dialogs.shown[0].text;
    // The log keeps every line of every run by design, about 5 KiB a run here; emptied after
    // each check, it cannot hide a small leak, and each run's lines stand on their own.
    f.form->memSaida->clear();
    if (run == 1) {
      firstCounts = counts();
      // The statements select rows, so every run does the work of a real one.
      ASSERT_EQ(f.pgmq(row, "nr_01"), "2");
      ASSERT_EQ(f.pgmq(row, "nr_09_a"), "1");
    }
    if (run == kSettledRun) settled = {openFileDescriptors(), residentKiB()};
    if (run == kRuns) last = {openFileDescriptors(), residentKiB()};
  }
  EXPECT_EQ(counts(), firstCounts);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const long growth = last.residentKiB - settled.residentKiB;
  std::printf("[ endurance ] after run %d: %d descriptors, %ld KiB resident; after run %d: %d descriptors, "
              "%ld KiB resident; growth %ld KiB (%.2f KiB a run); %.1f s\n",
              kSettledRun, total(settled.descriptors), settled.residentKiB, kRuns, total(last.descriptors),
              last.residentKiB, growth, static_cast<double>(growth) / (kRuns - kSettledRun), seconds);
  RecordProperty("descriptors_after_run_20", total(settled.descriptors));
  RecordProperty("descriptors_after_run_500", total(last.descriptors));
  RecordProperty("resident_kib_after_run_20", static_cast<int>(settled.residentKiB));
  RecordProperty("resident_kib_after_run_500", static_cast<int>(last.residentKiB));
  RecordProperty("seconds", std::to_string(seconds));

  EXPECT_EQ(total(last.descriptors), total(settled.descriptors))
      << "opened since run " << kSettledRun << ":\n" << newDescriptors(settled.descriptors, last.descriptors);
  // The sanitizer's quarantine of freed memory grows the process on purpose; its leak checker
  // stands in for this bound there.
  if (!kSanitized) {
    EXPECT_LT(growth, kResidentGrowthLimitKiB);
  }
}

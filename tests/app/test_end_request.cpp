#include <gtest/gtest.h>

#include <QPushButton>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "indicators/ufrmQuorbel.h"
#include "support/RunFixture.h"

using namespace quorbel;

// An end of the program asked for from another thread (the one that reads the signals), as the
// program's own thread sees it.

namespace {

// Polls `condition` for at most a minute.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

// A post waits for a table lock that another session holds. The end interrupts it: the run ends
// at once without a message box and starts nothing more, the program's thread ends in the orderly
// way (the process is not ended under it), and the server gives the abandoned post up instead of
// applying it once the lock is released.
TEST(EndRequest, APostWaitingForALockIsInterruptedAndAbandoned) {
  RunFixture f({"MANUAL"});
  const int row = f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
  const auto locker = f.servidor.openSession();
  locker->execute("LOCK TABLES pgmq READ");
  const std::string programWaits = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                                   f.servidor.database() + "' AND INFO LIKE 'UPDATE %' AND STATE LIKE 'Waiting%'";

  std::atomic<bool> runEnded{false};
  bool seen = false;
  bool unlockedToFinish = false;
  std::thread ender([&] {
    const auto watcher = f.servidor.openSession();
    seen = eventually([&] { return watcher->value(programWaits) == "1"; });
    f.program.ending.requestFromAnotherThread();
    // Should the post go on waiting, the lock goes, so that the test fails instead of hanging.
    if (!eventually([&] { return runEnded.load(); })) {
      unlockedToFinish = true;
      locker->execute("UNLOCK TABLES");
    }
  });
  f.form->btnAtualizar->click();
  runEnded = true;
  ender.join();

  EXPECT_TRUE(seen);
  EXPECT_FALSE(unlockedToFinish);
  EXPECT_GE(f.program.terminations, 1);
  EXPECT_EQ(f.program.exits, 0) << "the post could have been interrupted";
  EXPECT_TRUE(f.program.dialogs.shown.empty());
  const auto lines = f.program.logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Início da transmissão em ", 0), 0u) << lines.back();

  // Nothing more starts: neither the timer's tick nor a click.
  f.form->tmrAtualizar.start(1);
  f.click();
  EXPECT_EQ(f.program.logLines(), lines);

  // The server notices that the client is gone and drops the waiting post.
  const auto watcher = f.servidor.openSession();
  EXPECT_TRUE(eventually([&] { return watcher->value(programWaits) == "0"; }));
  locker->execute("UNLOCK TABLES");
  EXPECT_EQ(f.pgmq(row, "nr_01"), "-1");
  EXPECT_EQ(f.pgmq(row, "dt_atualizacao"), "NULL");
}

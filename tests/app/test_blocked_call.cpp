#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "indicators/ufrmQuorbel.h"
#include "support/Eventually.h"
#include "support/RunFixture.h"

using namespace quorbel;

// What comes while the program's thread waits inside a database client: an end of the program asked
// for from another thread (the one that reads the signals), and clicks queued meanwhile.


// A post waits for a table lock that another session holds. The end interrupts it: the run ends
// at once without a message box and starts nothing more, the program's thread ends in the orderly
// way (the process is not ended under it), and the server gives the abandoned post up instead of
// applying it once the lock is released.
TEST(BlockedCall, AnEndRequestInterruptsAPostWaitingForALockAndTheServerAbandonsIt) {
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

// Clicks queued while a post waits are handled when it returns, as those that come during a pause
// are: held back, one of them kept, whichever post of the run waited (the stamp is the run's last).
TEST(BlockedCall, ClicksQueuedWhileAPostWaitsStartOneMoreRun) {
  struct Case {
    const char* name;
    bool stampWaits;  // else the first post waits
    const char* waiting;  // the program's session on the server while the post waits
  };
  for (const Case c : {Case{"first post", false, "INFO LIKE 'UPDATE %' AND STATE LIKE 'Waiting for table%'"},
                       Case{"stamp", true, "INFO LIKE '%GET_LOCK%' AND STATE = 'User lock'"}}) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    f.addPgmqRow("Centro", "C", "2025-01-01", "2025-01-31");
    const auto locker = f.servidor.openSession();
    const std::string lock = f.servidor.database();
    if (c.stampWaits) {
      f.servidor.execute("CREATE TRIGGER pgmq_espera BEFORE UPDATE ON pgmq FOR EACH ROW BEGIN "
                         "IF NOT (NEW.dt_atualizacao <=> OLD.dt_atualizacao) THEN DO GET_LOCK('" + lock + "', 60); "
                         "DO RELEASE_LOCK('" + lock + "'); END IF; END");
      locker->execute("DO GET_LOCK('" + lock + "', 0)");
    } else {
      locker->execute("LOCK TABLES pgmq READ");
    }
    const std::string programWaits = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                                     f.servidor.database() + "' AND " + c.waiting;
    bool seen = false;
    std::thread clicker([&] {
      const auto watcher = f.servidor.openSession();
      seen = eventually([&] { return watcher->value(programWaits) == "1"; });
      for (int i = 0; i < 5; ++i)
        QMetaObject::invokeMethod(f.form->btnAtualizar, "click", Qt::QueuedConnection);
      locker->execute(c.stampWaits ? "DO RELEASE_LOCK('" + lock + "')" : "UNLOCK TABLES");
    });
    f.click();
    clicker.join();
    EXPECT_TRUE(seen);
    const auto lines = f.program.logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Aguardando a próxima transmissão..."), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Conectando ao servidor remoto..."), 2);
  }
}

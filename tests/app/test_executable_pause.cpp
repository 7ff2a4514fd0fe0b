#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <csignal>

#include "support/Loopback.h"
#include "support/TempFolder.h"
#include "support/XSession.h"

// The real executable waiting through its fifty attempts with the real pause between them
// (about two minutes): kept apart so it starts first and runs beside the rest of the suite.

TEST(ExecutableRealPause, RefusedOperatorDatabaseGivesUpAfterFiftyAttempts) {
  TempFolder folder;
  installProgram(folder.path());
  XSession x;
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + refusedFirebirdLocation() + "\n");
  QElapsedTimer clock;
  clock.start();
  ProgramProcess program(x, folder.path(), {});
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed("^Quorbel$").empty(); }, 240000));
  // One second before the first attempt, then 49 pauses of at least 2.5 s.
  EXPECT_GE(clock.elapsed(), 1000 + 49 * 2500);
  EXPECT_TRUE(program.running());
  // Asked to end while the message is shown (the end of the session, say): the same end as "OK".
  program.sendSignal(SIGTERM);
  ASSERT_TRUE(program.waitForExit(XSession::kLongMs));
  EXPECT_EQ(program.exitCode(), 0);
}

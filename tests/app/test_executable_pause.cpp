#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <csignal>
#include <ostream>
#include <string>

#include "support/Loopback.h"
#include "support/TempFolder.h"
#include "support/XSession.h"

// The real executable waiting through its fifty attempts with the real pause between them
// (about two minutes): kept apart so it starts first and runs beside the rest of the suite.

namespace {

struct GiveUpCase {
  const char* name;
  QStringList arguments;
  int signal;  // ends the program while its message is shown; 0: its "OK" is pressed
};
void PrintTo(const GiveUpCase& c, std::ostream* out) { *out << c.name; }

class ExecutableRealPause : public ::testing::TestWithParam<GiveUpCase> {};

}  // namespace

// An operator database whose server refuses the connection gives up after the fiftieth attempt with
// one message. With "MANUAL" the run timer ticks every two seconds, and its tick is held back during
// each pause; once the program has given up it starts nothing, so neither a fifty-first attempt nor
// a second message follows while the message waits.
TEST_P(ExecutableRealPause, RefusedOperatorDatabaseGivesUpAfterFiftyAttemptsWithOneMessage) {
  const GiveUpCase& c = GetParam();
  TempFolder folder;
  installProgram(folder.path());
  XSession x;
  const int port = freeLoopbackPort();
  folder.writeFile("sistema.ini", "[Dados]\nDir=127.0.0.1/" + std::to_string(port) + ":/var/tmp/quorbel-none.fdb\n");
  const ConnectionTries tries(folder.file("connects"), port);

  QElapsedTimer clock;
  clock.start();
  ProgramProcess program(x, folder.path(), c.arguments, tries.environment());
  ASSERT_TRUE(XSession::waitUntil([&] { return !x.visibleWindowsNamed("^Quorbel$").empty(); }, 240000));
  // One second before the first attempt, then 49 pauses of at least 2.5 s.
  EXPECT_GE(clock.elapsed(), 1000 + 49 * 2500);
  EXPECT_TRUE(program.running());
  EXPECT_EQ(x.visibleWindowsNamed("^Quorbel$").size(), 1u);
  // The end of the session, say, while the message is shown: the same end as "OK".
  if (c.signal != 0)
    program.sendSignal(c.signal);
  else
    x.pressKey(x.visibleWindowsNamed("^Quorbel$").front(), "Return");
  ASSERT_TRUE(program.waitForExit(XSession::kLongMs));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(program.endedByTheGrace());
  EXPECT_EQ(tries.count(), 50);
}

INSTANTIATE_TEST_SUITE_P(Starts, ExecutableRealPause,
                         ::testing::Values(GiveUpCase{"hidden_then_SIGTERM", {}, SIGTERM},
                                           GiveUpCase{"MANUAL_then_OK", {"MANUAL"}, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

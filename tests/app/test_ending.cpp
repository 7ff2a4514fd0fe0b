#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/core/Exceptions.h"
#include "platform/firebird/Database.h"
#include "platform/firebird/Query.h"
#include "platform/ui/Ending.h"
#include "support/Eventually.h"
#include "support/FirebirdFixture.h"
#include "support/TempFolder.h"
#include "support/WatchedCalls.h"

using namespace quorbel;
using namespace std::chrono_literals;

// How the end of the program, asked for from the thread that reads the signals, meets the client call
// under way on the program's thread: which end waits for what, and what bounds it.

namespace {

struct EndingFixture {
  explicit EndingFixture(std::chrono::milliseconds grace = ui::Ending::kNoGrace)
      : ending(
            gate, [this] { ++orderlyEnds; },
            [this](bool workedInEngine) {
              clientShutDown = workedInEngine;
              ++exits;
            },
            grace) {}
  ui::RunGate gate;
  std::atomic<int> orderlyEnds{0};
  std::atomic<int> exits{0};  // ends of the process without waiting for the program's thread
  // Whether the last of them shut the Firebird client down first.
  std::atomic<bool> clientShutDown{false};
  ui::Ending ending;
};

}  // namespace

// The interrupt runs while the call is still under way: the call cannot return, and free what the
// interrupt works on, before the interrupt is over.
TEST(Ending, TheInterruptRunsWhileTheCallCannotReturn) {
  int interrupts = 0;
  int interruptsAfterTheCall = 0;
  for (int round = 0; round < 1000 && interrupts < 20; ++round) {
    EndingFixture f;
    std::atomic<bool> interrupted{false};
    std::atomic<bool> late{false};
    std::thread program([&] {
      try {
        for (;;) {
          // What the call's interrupt works on, released as soon as the call has returned.
          const auto underWay = std::make_shared<std::atomic<bool>>(true);
          f.ending.enter(
              [underWay, &interrupted, &late] {
                std::this_thread::sleep_for(2ms);
                if (!*underWay) late = true;
                interrupted = true;
              },
              CallSite::Network);
          std::this_thread::sleep_for(100us);
          f.ending.leave();
          *underWay = false;
        }
      } catch (const EAbort&) {
        // The next call found the end asked for.
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 30));
    f.ending.requestFromAnotherThread();
    program.join();
    if (interrupted) ++interrupts;
    if (late) ++interruptsAfterTheCall;
    EXPECT_EQ(f.exits, 0);
  }
  EXPECT_GE(interrupts, 20);
  EXPECT_EQ(interruptsAfterTheCall, 0);
}

// A call that waits on the network and cannot be interrupted (a connect) is not waited for: the
// process ends at once, not by the grace, and the Firebird client, which then holds only network
// links, is not shut down. One inside the embedded engine (an attach) is: not even the grace ends
// the process before it has returned, and the client is shut down before the process ends.
TEST(Ending, AnUninterruptibleNetworkCallIsNotWaitedForAndAnEngineCallIs) {
  {
    EndingFixture f;
    f.ending.enter(nullptr, CallSite::Network);
    std::thread signal([&] { f.ending.requestFromAnotherThread(); });
    signal.join();
    EXPECT_EQ(f.exits, 1);
    EXPECT_FALSE(f.clientShutDown);
    f.ending.leave();
  }
  {
    EndingFixture f(20ms);
    f.ending.enter(nullptr, CallSite::Engine);
    std::thread signal([&] { f.ending.requestFromAnotherThread(); });
    // The grace has come and waits for the engine.
    const bool graceCame = eventually([&] { return f.ending.exitUnderWay() || f.exits > 0; });
    EXPECT_TRUE(graceCame);
    EXPECT_EQ(f.exits, 0);
    f.ending.leave();
    signal.join();
    EXPECT_TRUE(eventually([&] { return f.exits == 1; }));
    EXPECT_TRUE(f.clientShutDown);
    // Where the process goes on (here), the program's thread ends at once as the call returns.
    EXPECT_THROW(f.ending.returned(), EAbort);
    EXPECT_EQ(f.orderlyEnds, 1);
  }
}

// Engine work other than the program's own calls (the release of a statement, the detach of the
// end) is waited for in the same way, also where it begins once the end has been asked for (the
// end's own detach), and whatever calls came before it: a call on the network is no engine work.
TEST(Ending, EngineWorkIsWaitedFor) {
  for (const bool afterTheRequest : {false, true}) {
    SCOPED_TRACE(afterTheRequest ? "work begun after the end request" : "work under way at the end request");
    EndingFixture f;
    f.ending.enter(nullptr, CallSite::Engine);
    f.ending.leave();
    f.ending.enter(nullptr, CallSite::Network);
    f.ending.leave();
    if (afterTheRequest) f.ending.requestFromAnotherThread();
    std::thread grace;
    {
      const EngineWork work(&f.ending, true);
      if (!afterTheRequest) f.ending.requestFromAnotherThread();
      // As the grace does once its time has come.
      grace = std::thread([&] { f.ending.exitProcess(); });
      EXPECT_TRUE(eventually([&] { return f.ending.exitUnderWay() || f.exits > 0; }));
      EXPECT_EQ(f.exits, 0);
    }
    EXPECT_TRUE(eventually([&] { return f.exits == 1; }));
    grace.join();
  }
}

// A statement under way on a local database is cancelled with the client's own cancel, as one on a
// server is: a count that would run for hours returns at once, well within the grace, and the
// program's thread ends as it returns. The process is not ended under it.
TEST(Ending, AStatementOnALocalDatabaseIsCancelled) {
  const TempFolder folder;
  FirebirdFixtureDb fixture(folder.file("operadora.fdb"), false);
  EndingFixture f;
  fb::Database db;
  db.DatabaseName = fixture.path();
  db.Calls = &f.ending;
  db.OnError = [](const fb::ErrorReport&, bool& raise) { raise = false; };
  fb::Query query(db);
  query.setSQL("SELECT A.RDB$TYPE FROM RDB$TYPES A, RDB$TYPES B, RDB$TYPES C, RDB$TYPES D");
  query.Open();
  std::atomic<bool> returned{false};
  bool returnedInTime = false;
  std::thread signal([&] {
    const bool counting = eventually([&] {
      return fixture.scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                            "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION") == 1;
    });
    f.ending.requestFromAnotherThread();
    returnedInTime = counting && eventually([&] { return returned.load(); }, kInterruptedCallReturns);
    // Otherwise the count is stopped from outside, so that the test fails instead of waiting hours.
    if (!returnedInTime)
      fixture.execute("DELETE FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  });
  EXPECT_THROW(query.RecordCount(), EAbort);
  returned = true;
  signal.join();
  EXPECT_TRUE(returnedInTime);
  EXPECT_EQ(f.orderlyEnds, 1);
  EXPECT_EQ(f.exits, 0);
}

// Every end request starts the grace, the window's close as well as a signal: an orderly end that
// hangs (here one that never ends at all) is cut short.
TEST(Ending, AnEndAskedForOnTheProgramsThreadIsBoundedByTheGrace) {
  EndingFixture f(20ms);
  f.ending.request();
  EXPECT_EQ(f.orderlyEnds, 1);
  EXPECT_TRUE(eventually([&] { return f.exits == 1; }));
}

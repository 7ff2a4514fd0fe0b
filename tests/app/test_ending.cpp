#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/core/Exceptions.h"
#include "platform/ui/Ending.h"
#include "support/Eventually.h"

using namespace quorbel;
using namespace std::chrono_literals;

// How the end of the program, asked for from the thread that reads the signals, meets the client call
// under way on the program's thread: which end waits for what, and what bounds it.

namespace {

struct EndingFixture {
  explicit EndingFixture(std::chrono::milliseconds grace = ui::Ending::kNoGrace)
      : ending(gate, [this] { ++orderlyEnds; }, [this] { ++exits; }, grace) {}
  ui::RunGate gate;
  std::atomic<int> orderlyEnds{0};
  std::atomic<int> exits{0};  // ends of the process without waiting for the program's thread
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
// process ends at once, not by the grace. One inside the embedded engine (an attach) is: not even
// the grace ends the process before it has returned.
TEST(Ending, AnUninterruptibleNetworkCallIsNotWaitedForAndAnEngineCallIs) {
  {
    EndingFixture f;
    f.ending.enter(nullptr, CallSite::Network);
    std::thread signal([&] { f.ending.requestFromAnotherThread(); });
    signal.join();
    EXPECT_EQ(f.exits, 1);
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
    // Where the process goes on (here), the program's thread ends at once as the call returns.
    EXPECT_THROW(f.ending.returned(), EAbort);
    EXPECT_EQ(f.orderlyEnds, 1);
  }
}

// Engine work other than the program's own calls (the release of a statement, the detach of the
// end) is waited for in the same way.
TEST(Ending, EngineWorkIsWaitedFor) {
  EndingFixture f(20ms);
  {
    const EngineWork work(&f.ending, true);
    f.ending.requestFromAnotherThread();
    EXPECT_TRUE(eventually([&] { return f.ending.exitUnderWay() || f.exits > 0; }));
    EXPECT_EQ(f.exits, 0);
  }
  EXPECT_TRUE(eventually([&] { return f.exits == 1; }));
}

// Every end request starts the grace, the window's close as well as a signal: an orderly end that
// hangs (here one that never ends at all) is cut short.
TEST(Ending, AnEndAskedForOnTheProgramsThreadIsBoundedByTheGrace) {
  EndingFixture f(20ms);
  f.ending.request();
  EXPECT_EQ(f.orderlyEnds, 1);
  EXPECT_TRUE(eventually([&] { return f.exits == 1; }));
}

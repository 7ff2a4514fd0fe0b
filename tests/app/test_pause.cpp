#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "platform/ui/Pause.h"
#include "platform/ui/RunGate.h"

using namespace quorbel;

// The pause between connection attempts keeps the program responsive: what arrives while it
// waits is served after the next of its 50 ms sleeps, not once the 2.5 s are over.
TEST(Pause, ServesEventsWhileItWaits) {
  ui::RunGate gate;
  QElapsedTimer clock;
  qint64 servedAt = -1;
  bool gateHeld = false;
  QTimer::singleShot(0, [&] {
    servedAt = clock.elapsed();
    gateHeld = gate.busy();
  });
  clock.start();
  ui::pauseServingEvents({}, gate);
  const qint64 total = clock.elapsed();

  EXPECT_GE(total, 50 * 50);
  ASSERT_GE(servedAt, 0) << "nothing was served during the pause";
  // One step of 50 ms, with room for a busy machine.
  EXPECT_LT(servedAt, 200) << "served only after " << servedAt << " ms of a " << total << " ms pause";
  EXPECT_TRUE(gateHeld);
  EXPECT_FALSE(gate.busy());
}

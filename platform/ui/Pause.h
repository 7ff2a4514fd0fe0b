#pragma once
#include <chrono>

#include "platform/ui/RunGate.h"

namespace quorbel::ui {

struct PauseSettings {
  int steps = 50;
  std::chrono::milliseconds step{50};
};

// Waits steps x step, handling every waiting event after each sleep so the program stays
// responsive; runs requested meanwhile are held back by the gate.
void pauseServingEvents(const PauseSettings& settings, RunGate& gate);

}  // namespace quorbel::ui

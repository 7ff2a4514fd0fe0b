/*
 * Sleeps in steps and serves queued events after each, while a Busy hold keeps requested runs
 * waiting.
 */
#include "platform/ui/Pause.h"

#include <QCoreApplication>
#include <thread>

namespace quorbel::ui {

void pauseServingEvents(const PauseSettings& settings, RunGate& gate) {
  RunGate::Busy hold(gate);
  for (int i = 0; i < settings.steps; ++i) {
    std::this_thread::sleep_for(settings.step);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

}  // namespace quorbel::ui

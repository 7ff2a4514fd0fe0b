#include "platform/ui/Shutdown.h"

#include <cstdio>
#include <cstdlib>

namespace quorbel::ui {

void endProcessNow(const std::function<void()>& release) {
  try {
    release();
  } catch (...) {
    // Releasing is best effort; the process ends regardless.
  }
  std::fflush(nullptr);
  // The toolkit's own objects are still on the stack of the handlers above us; skipping
  // static destruction keeps their teardown from running in an undefined order.
  std::_Exit(0);
}

}  // namespace quorbel::ui

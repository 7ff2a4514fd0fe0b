/*
 * Ends the process at once, first shutting the client down after engine work.
 */
#include "platform/ui/Shutdown.h"

#include <unistd.h>

#include "platform/firebird/Client.h"

namespace quorbel::ui {

void exitProcessNow(bool workedInEngine) {
  if (workedInEngine) fb::shutdownLoadedClient();
  ::_exit(0);
}

}  // namespace quorbel::ui

#include "platform/ui/Shutdown.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/firebird/Client.h"

namespace quorbel::ui {
namespace {

// How long the end waits for a client that only holds network links.
constexpr std::chrono::seconds kNetworkShutdown{1};

}  // namespace

void exitProcessNow() {
  if (fb::embeddedEngineLoaded()) {
    fb::shutdownLoadedClient();
  } else {
    std::packaged_task<void()> shutdown([] { fb::shutdownLoadedClient(); });
    std::future<void> done = shutdown.get_future();
    std::thread(std::move(shutdown)).detach();
    done.wait_for(kNetworkShutdown);
  }
  ::_exit(0);
}

}  // namespace quorbel::ui

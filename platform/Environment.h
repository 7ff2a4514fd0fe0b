#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/core/BlockingCalls.h"
#include "platform/firebird/Client.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Pause.h"
#include "platform/ui/RunGate.h"

namespace quorbel {

// What the program takes from its surroundings. The entry point fills it from the real
// process; tests fill it with their own folder, arguments, dialogs and end of the program.
struct Environment {
  std::string executableFolder;        // ends with '/'
  std::vector<std::string> arguments;  // the command-line arguments after the program's name
  ui::Dialogs& dialogs;
  ui::RunGate& gate;
  // Ends the program at once in the orderly way with exit code 0. The real one does not
  // return; callers return right after it all the same.
  std::function<void()> terminate;
  // Asks the program to end from outside its own logic (the main window closed, a signal):
  // through the event loop's return when nothing else is under way, else through terminate.
  std::function<void()> requestEnd;
  ui::PauseSettings pause{};
  std::string firebirdClient = fb::Client::kDefaultLibrary;
  // Where the program's end meets the database clients' blocking calls (none: nothing watches).
  BlockingCalls* calls = nullptr;
};

}  // namespace quorbel

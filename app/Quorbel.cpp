#include "app/Quorbel.h"

#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/ini/ProgramFolder.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EndSignals.h"
#include "platform/ui/Ending.h"
#include "platform/ui/RunGate.h"
#include "platform/ui/Shutdown.h"

namespace quorbel {
namespace {

// How long an end asked for by a signal may take in the orderly way: an interrupted client call
// returns within milliseconds, and releasing the program takes about as long.
constexpr std::chrono::seconds kEndGrace{2};

// The main window goes before the data module whose connection its query uses.
void releaseProgram() {
  delete frmQuorbel;
  delete dtmSistemaTimer;
}

}  // namespace

int Quorbel(int argc, char** argv) {
  // Before any thread exists, so that every thread the toolkit and the database clients start
  // inherits the block.
  ui::blockEndSignals();
  // The command line as given: QApplication takes its own options (-reverse, -style, ...) out
  // of argv, and the first argument decides how the program starts.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

  QApplication application(argc, argv);
  // The title names the program's own message boxes; it is not appended to window captions.
  QApplication::setApplicationName("Quorbel");
  // The window may be hidden to its icon while a message box closes: only closing the
  // window ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  ui::QtDialogs dialogs("Quorbel");
  ui::RunGate gate;
  const auto endNow = [] { ui::endProcessNow(releaseProgram); };
  // Without waiting for the program's thread, which may be inside a database client's call.
  const auto exitNow = [] { ::_exit(0); };
  ui::Ending ending(gate, endNow, exitNow);
  Environment environment{executableFolder(), arguments, dialogs, gate, endNow, [&ending] { ending.request(); }};
  environment.calls = &ending;
  // From here on, also during the missing-configuration message.
  const ui::EndSignals endSignals([&ending] { ending.requestFromAnotherThread(); }, kEndGrace, exitNow);

  new TdtmSistemaTimer(environment);
  dtmSistemaTimer->DataModuleCreate();
  new TfrmQuorbel(environment);
  if (frmQuorbel->ShowMainForm) frmQuorbel->show();

  ending.runEventLoop();
  releaseProgram();
  return 0;
}

}  // namespace quorbel

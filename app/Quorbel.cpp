#include "app/Quorbel.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/core/BlockingCalls.h"
#include "platform/firebird/Client.h"
#include "platform/ini/ProgramFolder.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EndSignals.h"
#include "platform/ui/Ending.h"
#include "platform/ui/RunGate.h"
#include "platform/ui/Shutdown.h"

namespace quorbel {
namespace {

// How long an end may take in the orderly way, whatever asked for it: an interrupted client call
// returns within milliseconds, and releasing the program takes about as long. Work inside the
// embedded engine is waited for beyond it.
constexpr std::chrono::seconds kEndGrace{2};

// The main window goes before the data module whose connection its query uses.
void releaseProgram() {
  delete frmQuorbel;
  delete dtmSistemaTimer;
}

// Ends the program from whatever depth of nested handlers: releases it, then ends the process
// without unwinding the handlers still on the stack (the toolkit's own objects among them).
void endProgramNow(ui::Ending& ending) {
  ending.startGrace();
  try {
    releaseProgram();
  } catch (...) {
    // Releasing is best effort; the process ends regardless.
  }
  std::fflush(nullptr);
  ending.exitProcess();
}

}  // namespace

int Quorbel(int argc, char** argv) {
  // Before any thread exists, so that every thread the toolkit and the database clients start
  // inherits the block.
  const sigset_t heededSignals = ui::blockEndSignals();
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
  ui::Ending ending(gate, [&ending] { endProgramNow(ending); }, ui::exitProcessNow, kEndGrace);
  Environment environment{executableFolder(), arguments, dialogs, gate, [&ending] { endProgramNow(ending); },
                          [&ending] { ending.request(); }};
  environment.calls = &ending;
  // From here on, also during the missing-configuration message.
  const ui::EndSignals endSignals(heededSignals, [&ending] { ending.requestFromAnotherThread(); });

  new TdtmSistemaTimer(environment);
  dtmSistemaTimer->DataModuleCreate();
  new TfrmQuorbel(environment);
  if (frmQuorbel->ShowMainForm) frmQuorbel->show();

  ending.runEventLoop();
  releaseProgram();
  {
    // The client's own exit handler would do this after the return, where nothing could tell
    // that it works inside the embedded engine.
    const EngineWork work(&ending, ending.workedInEngine());
    fb::shutdownLoadedClient();
  }
  return 0;
}

}  // namespace quorbel

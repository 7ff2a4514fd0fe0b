#include "app/Quorbel.h"

#include <QApplication>

#include "platform/Environment.h"
#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"
#include "platform/ini/ProgramFolder.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/RunGate.h"
#include "platform/ui/Shutdown.h"

namespace quorbel {
namespace {

// The main window goes before the data module whose connection its query uses.
void releaseProgram() {
  delete frmQuorbel;
  delete dtmSistemaTimer;
}

}  // namespace

int Quorbel(int argc, char** argv) {
  QApplication application(argc, argv);
  // The title names the program's own message boxes; it is not appended to window captions.
  QApplication::setApplicationName("Quorbel");
  // The window may be hidden to its icon while a message box closes: only closing the
  // window ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  ui::QtDialogs dialogs("Quorbel");
  ui::RunGate gate;
  Environment environment{executableFolder(), {}, dialogs, gate,
                          [] { ui::endProcessNow(releaseProgram); }};
  for (int i = 1; i < argc; ++i) environment.arguments.emplace_back(argv[i]);

  new TdtmSistemaTimer(environment);
  dtmSistemaTimer->DataModuleCreate();
  new TfrmQuorbel(environment);
  if (frmQuorbel->ShowMainForm) frmQuorbel->show();

  QApplication::exec();
  releaseProgram();
  return 0;
}

}  // namespace quorbel

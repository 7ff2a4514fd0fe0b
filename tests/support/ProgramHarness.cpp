/*
 * Builds the program's data module and main window inside the test process, with a temporary
 * program folder, recorded dialogs and a recorded end. The constructor wires Ending and
 * Environment to each other and to the harness's counters. createDataModule must come before
 * createMainWindow; after each new, the object is reached through dtmSistemaTimer or frmQuorbel,
 * which the destructor deletes.
 */
#include "support/ProgramHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QThread>
#include <filesystem>

#include "connection/udtmSistemaTimer.h"
#include "indicators/ufrmQuorbel.h"

using namespace quorbel;

ErrorTap::ErrorTap(TdtmSistemaTimer& dm) {
  // Replaces OnError: the code is stored and onError told the new count before the data module's
  // own handler decides whether to raise.
  dm.IBODatabase.OnError = [this, &dm](const fb::ErrorReport& report, bool& raise) {
    codes.push_back(report.errorCode);
    if (onError) onError(codes.size());
    dm.IBODatabaseError(report.errorCode, raise);
  };
}

ProgramHarness::ProgramHarness(std::vector<std::string> arguments)
    : ending(gate, [this] { environment.terminate(); }, [this](bool) { ++exits; }, ui::Ending::kNoGrace),
      environment{folder.path(), std::move(arguments), dialogs, gate, [this] { ++terminations; },
                  [this] { ending.request(); }} {
  environment.calls = &ending;
  // The program's folder holds the link to the MariaDB client, as the build folder does.
  const std::string exe = QUORBEL_EXECUTABLE;
  // The link beside the executable is resolved to its final target, so the folder's link points at
  // the library itself rather than at another link.
  const std::string link = exe.substr(0, exe.rfind('/') + 1) + "libmariadb.so";
  folder.makeSymlink("libmariadb.so", std::filesystem::canonical(link).string());
  environment.pause.step = std::chrono::milliseconds(1);
}

ProgramHarness::~ProgramHarness() {
  // Deleted in the reverse order of their creation.
  delete frmQuorbel;
  delete dtmSistemaTimer;
}

void ProgramHarness::writeSistemaIni(const std::string& dir) const {
  folder.writeFile("sistema.ini", "[Dados]\nDir=" + dir + "\n");
}

void ProgramHarness::writePgmqIni(const std::string& content) const { folder.writeFile("pgmq.ini", content); }

TdtmSistemaTimer& ProgramHarness::createDataModule() {
  new TdtmSistemaTimer(environment);
  dtmSistemaTimer->DataModuleCreate();
  return *dtmSistemaTimer;
}

TfrmQuorbel& ProgramHarness::createMainWindow() {
  new TfrmQuorbel(environment);
  return *frmQuorbel;
}

std::vector<std::string> ProgramHarness::logLines() const {
  std::vector<std::string> lines;
  // Empty before the window exists, and for empty text, which split would turn into one empty
  // line.
  if (!frmQuorbel) return lines;
  const QString text = frmQuorbel->memSaida->toPlainText();
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
  return lines;
}

bool ProgramHarness::processEventsUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() >= timeoutMs) return false;
    // Runs events for up to 10 ms, then sleeps 2 ms so the loop does not spin; the condition is
    // tested before the clock, so one already true returns true even with a timeout of 0.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

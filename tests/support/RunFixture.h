#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/FirebirdFixture.h"
#include "support/MariaDbFixture.h"
#include "support/ProgramHarness.h"

namespace quorbel {
class TdtmSistemaTimer;
class TfrmQuorbel;
}  // namespace quorbel

// A program ready to run: an operator database, an indicator server database with pgmq,
// both INI files, the data module connected and the main window created.
class RunFixture {
 public:
  explicit RunFixture(std::vector<std::string> arguments = {}, const std::string& serviceArea = "Centro");

  ProgramHarness program;
  std::unique_ptr<FirebirdFixtureDb> operadora;
  MariaDbFixture servidor;
  quorbel::TdtmSistemaTimer* dm = nullptr;
  quorbel::TfrmQuorbel* form = nullptr;

  // pgmq.ini for the test server, with the given service area, deadline and host.
  void writePgmqIni(const std::string& serviceArea, const std::string& prazo = "15",
                    const std::string& host = "127.0.0.1");
  // A pgmq row; returns its id.
  int addPgmqRow(const std::string& area, const std::string& situacao, const std::string& inicio,
                 const std::string& termino);
  // One column of a pgmq row, as text ("NULL" for NULL).
  std::string pgmq(int id, const std::string& column);
  // Every column of a pgmq row, as text.
  std::vector<std::string> pgmqRow(int id);
  // Clicks "Transmitir Dados" and waits until the run, and one held back meanwhile, have ended.
  void click();
};

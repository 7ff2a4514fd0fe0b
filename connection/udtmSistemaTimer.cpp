#include "connection/udtmSistemaTimer.h"

#include "platform/ini/IniFile.h"
#include "platform/ini/ProgramFolder.h"
#include "platform/ui/DefaultHandler.h"

namespace quorbel {

TdtmSistemaTimer* dtmSistemaTimer = nullptr;
std::int32_t Tentativas = 0;

TdtmSistemaTimer::TdtmSistemaTimer(Environment& environment)
    : IBODatabase(environment.firebirdClient),
      IBOTransaction(IBODatabase, fb::Isolation::Concurrency),
      qryConsulta(IBODatabase),
      environment_(environment) {
  dtmSistemaTimer = this;
  tmrConexao.setSingleShot(false);
  tmrConexao.setInterval(1000);
  connect(&tmrConexao, &QTimer::timeout, this,
          [this] { ui::runGuarded(environment_.dialogs, [this] { tmrConexaoTimer(); }); });
  IBODatabase.Calls = environment.calls;
  IBODatabase.OnError = [this](const fb::ErrorReport& report, bool& raiseException) {
    IBODatabaseError(report.errorCode, raiseException);
  };
}

TdtmSistemaTimer::~TdtmSistemaTimer() {
  if (dtmSistemaTimer == this) dtmSistemaTimer = nullptr;
}

void TdtmSistemaTimer::DataModuleCreate() {
  FDiretorio = environment_.executableFolder;
  {
    const IniFile ini(fileInFolder(FDiretorio, "sistema.ini"));
    FCaminhoDados = ini.readString("Dados", "Dir", "");
  }
  if (FCaminhoDados.empty()) {
    environment_.dialogs.error(kMissingConfiguration);
    environment_.terminate();
    return;
  }
  Tentativas = 1;
  tmrConexao.start();
}

void TdtmSistemaTimer::tmrConexaoTimer() {
  tmrConexao.stop();
  IBODatabase.DatabaseName = FCaminhoDados;
  IBODatabase.Connect();
}

bool TdtmSistemaTimer::isNetworkFailure(std::int32_t code) {
  // A link lost while connected comes as a read or write error, never as one of the codes of a
  // failed attach. The connection has dropped such a link by the time the error arrives here,
  // so counting it too makes the retry attach anew; a server that stays away spends the budget
  // and ends the program as a refused connection does.
  return code == isc_unavailable || code == isc_net_lookup_err || code == isc_network_error ||
         code == isc_net_read_err || code == isc_net_write_err;
}

void TdtmSistemaTimer::IBODatabaseError(std::int32_t ERRCODE, bool& RaiseException) {
  RaiseException = false;
  if (!isNetworkFailure(ERRCODE)) return;
  if (Tentativas < kMaxAttempts) {
    ui::pauseServingEvents(environment_.pause, environment_.gate);
    Tentativas = Tentativas + 1;
    IBODatabase.Open();
    return;
  }
  // Giving up is final: a tick or a click, also one held back during the last pause, starts no
  // run, and so no further attempt, while the message waits for its "OK".
  environment_.gate.close();
  environment_.dialogs.plain(ERRCODE == isc_net_lookup_err ? kAddressLookupFailed : kConnectionRefused);
  environment_.terminate();
}

}  // namespace quorbel

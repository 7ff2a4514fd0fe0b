#pragma once
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <string>

#include "platform/Environment.h"
#include "platform/firebird/Database.h"
#include "platform/firebird/Query.h"
#include "platform/firebird/Transaction.h"

namespace quorbel {

// The data module: the operator database connection, the query every indicator statement
// runs on, and the local setting that says where the operator database is.
class TdtmSistemaTimer : public QObject {
  Q_OBJECT
 public:
  static constexpr std::int32_t kMaxAttempts = 50;
  static constexpr const char* kMissingConfiguration =
      "Não foi encontrado o arquivo de configuração SISTEMA.INI.\r\r"
      "Por favor verifique o diretório do executável ou as propriedades do atalho.";
  static constexpr const char* kAddressLookupFailed =
      "O endereço IP do servidor especificado no arquivo INI não foi encontrado.\r\r"
      "Por favor, contacte o administrador da rede.";
  static constexpr const char* kConnectionRefused =
      "A conexão foi recusada pelo servidor. Possíveis causas:\r"
      "1 - Servidor não localizado, verifique o endereço IP no arquivo INI.\r"
      "2 - Firebird INATIVO no servidor, verifique se está instalado.\r"
      "3 - Porta 3050 bloqueada no servidor, libere a porta no firewall.\r\r"
      "Por favor, contacte o administrador do sistema.";

  // The network failures that the retry policy counts (the Firebird client's codes).
  static bool isNetworkFailure(std::int32_t code);

  // The members are built first (nothing connects); then the body sets dtmSistemaTimer to the
  // new instance, before it sets up the timer and binds the events. Nothing reads the global
  // while the members are built: DataModuleCreate, which the program runs once construction is
  // over, is the first to need it.
  explicit TdtmSistemaTimer(Environment& environment);
  ~TdtmSistemaTimer() override;

  QTimer tmrConexao;
  fb::Database IBODatabase;
  // Stored with snapshot isolation and never started: every statement runs in IBODatabase's own
  // transaction (fb::Database::kTransaction).
  fb::Transaction IBOTransaction;
  fb::Query qryConsulta;
  std::string FDiretorio;
  std::string FCaminhoDados;

  void DataModuleCreate();
  void tmrConexaoTimer();
  void IBODatabaseError(std::int32_t ERRCODE, bool& RaiseException);

 private:
  Environment& environment_;
};

extern TdtmSistemaTimer* dtmSistemaTimer;
// Attempts to connect to the operator database over the life of the process.
extern std::int32_t Tentativas;

}  // namespace quorbel

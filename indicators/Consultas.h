#pragma once
#include <cstdint>
#include <string>

#include "platform/core/DateTime.h"
#include "platform/firebird/Query.h"

// The statements the indicator run sends to the operator database, built as text from
// fixed pieces and the few values spliced into them.
namespace quorbel::consultas {

// The period of the selected pgmq row; only the dates count, not the times of day.
struct Periodo {
  TDateTime inicio = 0;
  TDateTime termino = 0;
};

std::string limiteInicial(const Periodo& periodo);  // 'mm/dd/yyyy 00:00:00'
std::string limiteFinal(const Periodo& periodo);    // 'mm/dd/yyyy 23:59:59'
std::string textoPrazo(std::int32_t prazo);         // decimal, unquoted

inline constexpr const char* kListaAtendimentos =
    "ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO";
inline constexpr const char* kListaInterrupcoes = "ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO";

inline constexpr const char* kJuncaoCliente = "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE";
inline constexpr const char* kJuncaoTipo =
    "CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO";
std::string testeTipo(const char* codigo);  // CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '<code>'

inline constexpr const char* kInicioAtendimentos = " AND CAB_ATENDIMENTOS.DT_TERMINO >= ";
inline constexpr const char* kFimAtendimentos = " AND CAB_ATENDIMENTOS.DT_TERMINO <= ";
inline constexpr const char* kInicioInterrupcoes = " AND CAB_INTERRUPCOES.DT_TERMINO >= ";
inline constexpr const char* kFimInterrupcoes = " AND CAB_INTERRUPCOES.DT_TERMINO <= ";

inline constexpr const char* kFiltroSituacao = " AND CAB_ATENDIMENTOS.TP_SITUACAO = 'E' ";
inline constexpr const char* kFiltroInstalacao = " AND CAB_ATENDIMENTOS.TP_INSTALACAO = 'C' ";
inline constexpr const char* kFiltroCadastro = " AND CTR_CLIENTES.TP_CADASTRO <> 'P' ";

// Passes when either the time from scheduling to end (when scheduled) or the time from
// opening to end passes the test, e.g. "<= 1".
std::string condicaoDuracao(const std::string& teste);

// The twenty statements of a run, in the run's order.
std::string sqlNr01(const Periodo& p);
std::string sqlNr02(const Periodo& p, const char* comparacao, std::int32_t prazo);  // "<=" or ">"
std::string sqlTempoConclusao(const Periodo& p, const char* codigo, const char* teste);  // nr_03, nr_10
std::string sqlNr04(const Periodo& p, const char* faixa);  // the duration range of the call
std::string sqlNr05(const Periodo& p, const char* espera);  // the NR_ESPERA test
std::string sqlBuscaTipo(const char* codigo);
std::string sqlNr08a(const Periodo& p);
std::string sqlNr09(const Periodo& p, const char* faixa);

// Runs a statement on the query and takes its count: the exact number of rows it selects,
// or, with a field name, that column of its first row.
std::int32_t contar(fb::Query& consulta, const std::string& sql);
std::int32_t contarCampo(fb::Query& consulta, const std::string& sql, const std::string& campo);
void abrir(fb::Query& consulta, const std::string& sql);

}  // namespace quorbel::consultas

#include "indicators/Consultas.h"

namespace quorbel::consultas {
namespace {

std::string periodoAtendimentos(const Periodo& p) {
  return limiteInicial(p) + kFimAtendimentos + limiteFinal(p);
}

std::string filtroServico() {
  return std::string(kFiltroSituacao) + kFiltroInstalacao + kFiltroCadastro;
}

// The head of a statement on service orders of one type, up to the condition on their duration.
std::string cabecalhoPorTipo(const char* codigo) {
  return std::string(" SELECT ") + kListaAtendimentos +
         "  FROM CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE " + kJuncaoTipo + "  AND " +
         testeTipo(codigo) + " AND " + kJuncaoCliente + " ";
}

std::string cabecalhoChamados() {
  return std::string(" SELECT ") + kListaAtendimentos + "  FROM CAB_ATENDIMENTOS, CTR_CLIENTES  WHERE ";
}

constexpr const char* kTiposChamado =
    "(CAB_ATENDIMENTOS.TP_CHAMADO = 'C' OR CAB_ATENDIMENTOS.TP_CHAMADO = 'E' OR "
    "CAB_ATENDIMENTOS.TP_CHAMADO = 'F')";

}  // namespace

std::string limiteInicial(const Periodo& periodo) { return formatPeriodStart(periodo.inicio); }

std::string limiteFinal(const Periodo& periodo) { return formatPeriodEnd(periodo.termino); }

std::string textoPrazo(std::int32_t prazo) { return std::to_string(prazo); }

std::string testeTipo(const char* codigo) {
  return std::string("CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '") + codigo + "'";
}

std::string condicaoDuracao(const std::string& teste) {
  return " AND (    (DT_AGENDAMENTO IS NOT NULL AND DT_TERMINO-DT_AGENDAMENTO " + teste +
         ")    OR    (DT_TERMINO-DT_ATENDIMENTO " + teste + ")  ) ";
}

std::string sqlNr01(const Periodo& p) {
  // The one statement that counts on the server; its code test covers two types and stands
  // after the customer join.
  return std::string(
             " SELECT COUNT(*) NR_QUANTIDADE FROM CAB_ATENDIMENTOS, CAB_TIPOSATENDIMENTO, CTR_CLIENTES  WHERE ") +
         kJuncaoTipo + "  AND " + kJuncaoCliente + "  AND (" + testeTipo("03") + " OR  " + testeTipo("05") +
         ") " + kInicioAtendimentos + periodoAtendimentos(p) + filtroServico();
}

std::string sqlNr02(const Periodo& p, const char* comparacao, std::int32_t prazo) {
  return cabecalhoPorTipo("06") + condicaoDuracao(std::string(comparacao) + " " + textoPrazo(prazo)) +
         kInicioAtendimentos + periodoAtendimentos(p) + filtroServico();
}

std::string sqlTempoConclusao(const Periodo& p, const char* codigo, const char* teste) {
  return cabecalhoPorTipo(codigo) + condicaoDuracao(teste) + kInicioAtendimentos + periodoAtendimentos(p) +
         filtroServico();
}

std::string sqlNr04(const Periodo& p, const char* faixa) {
  return cabecalhoChamados() + kTiposChamado + "  AND " + kJuncaoCliente + "  AND " + faixa +
         kInicioAtendimentos + periodoAtendimentos(p) + filtroServico();
}

std::string sqlNr05(const Periodo& p, const char* espera) {
  // Calls of type 'P' count whatever their situation: no situation filter here.
  return cabecalhoChamados() + "CAB_ATENDIMENTOS.TP_CHAMADO = 'P'  AND " + kJuncaoCliente + "  AND " + espera +
         kInicioAtendimentos + periodoAtendimentos(p) + kFiltroInstalacao + kFiltroCadastro;
}

std::string sqlBuscaTipo(const char* codigo) {
  return std::string("SELECT ID_TIPOATENDIMENTO FROM CAB_TIPOSATENDIMENTO WHERE CD_TIPOATENDIMENTO = '") +
         codigo + "' ";
}

std::string sqlNr08a(const Periodo& p) {
  return cabecalhoPorTipo("03") + kInicioAtendimentos + periodoAtendimentos(p) + filtroServico();
}

std::string sqlNr09(const Periodo& p, const char* faixa) {
  return std::string(" SELECT ") + kListaInterrupcoes + "  FROM CAB_INTERRUPCOES  WHERE " + faixa +
         kInicioInterrupcoes + limiteInicial(p) + kFimInterrupcoes + limiteFinal(p) +
         " AND CAB_INTERRUPCOES.TP_INSTALACAO = 'C' ";
}

void abrir(fb::Query& consulta, const std::string& sql) {
  consulta.setSQL(sql);
  consulta.Open();
}

std::int32_t contar(fb::Query& consulta, const std::string& sql) {
  abrir(consulta, sql);
  return consulta.RecordCount();
}

std::int32_t contarCampo(fb::Query& consulta, const std::string& sql, const std::string& campo) {
  abrir(consulta, sql);
  return consulta.FieldByName(campo).AsInteger();
}

}  // namespace quorbel::consultas

/*
 * Builds the statement texts of an indicator run by joining fixed fragments with the period
 * bounds, the deadline and type codes, groups them with the pgmq columns their counts fill, and
 * runs them on a query. The caller takes the groups from gruposDaExecucao in order, opens each
 * look-up with abrir, counts each other statement with contar or contarCampo, and passes the
 * counts in statement order to valoresDoGrupo. That function pairs them back with their columns
 * and appends the sum column if the group has one. Only statements with a column consume a count,
 * so the caller must skip the look-ups exactly as valoresDoGrupo does.
 */
#include "indicators/Consultas.h"

#include <utility>

namespace quorbel::consultas {
namespace {

// ID_CLIENTE is qualified because both joined tables have that column, as kJuncaoCliente shows.
constexpr const char* kListaAtendimentos =
    "ID_ATENDIMENTO, CTR_CLIENTES.ID_CLIENTE, TP_INSTALACAO, DT_ATENDIMENTO, DT_TERMINO";
constexpr const char* kListaInterrupcoes = "ID_INTERRUPCAO, TP_INSTALACAO, DT_INICIO, DT_TERMINO";

constexpr const char* kJuncaoCliente = "CAB_ATENDIMENTOS.ID_CLIENTE = CTR_CLIENTES.ID_CLIENTE";
constexpr const char* kJuncaoTipo = "CAB_ATENDIMENTOS.ID_TIPOATENDIMENTO = CAB_TIPOSATENDIMENTO.ID_TIPOATENDIMENTO";

// Each bound fragment opens with " AND " and ends at the comparison operator, so the date literal
// must follow it directly.
constexpr const char* kInicioAtendimentos = " AND CAB_ATENDIMENTOS.DT_TERMINO >= ";
constexpr const char* kFimAtendimentos = " AND CAB_ATENDIMENTOS.DT_TERMINO <= ";
constexpr const char* kInicioInterrupcoes = " AND CAB_INTERRUPCOES.DT_TERMINO >= ";
constexpr const char* kFimInterrupcoes = " AND CAB_INTERRUPCOES.DT_TERMINO <= ";

// The filters start with " AND " and end with a space, so they can be appended in any order after
// a condition.
constexpr const char* kFiltroSituacao = " AND CAB_ATENDIMENTOS.TP_SITUACAO = 'E' ";
constexpr const char* kFiltroInstalacao = " AND CAB_ATENDIMENTOS.TP_INSTALACAO = 'C' ";
constexpr const char* kFiltroCadastro = " AND CTR_CLIENTES.TP_CADASTRO <> 'P' ";

// 'mm/dd/yyyy 00:00:00' and 'mm/dd/yyyy 23:59:59': only the dates of the period count.
std::string limiteInicial(const Periodo& periodo) { return formatPeriodStart(periodo.inicio); }
std::string limiteFinal(const Periodo& periodo) { return formatPeriodEnd(periodo.termino); }

// Decimal and unquoted, so the database reads it as a number.
std::string textoPrazo(std::int32_t prazo) { return std::to_string(prazo); }

// The code is placed between single quotes as it is given; every caller in this file passes a
// fixed two-digit literal.
std::string testeTipo(const char* codigo) {
  return std::string("CAB_TIPOSATENDIMENTO.CD_TIPOATENDIMENTO = '") + codigo + "'";
}

// Passes when either the time from scheduling to end (when scheduled) or the time from
// opening to end passes the test, e.g. "<= 1".
std::string condicaoDuracao(const std::string& teste) {
  // The test is appended to each difference, so it must be a complete comparison: "<= 1" gives
  // "DT_TERMINO-DT_AGENDAMENTO <= 1" and "DT_TERMINO-DT_ATENDIMENTO <= 1".
  return " AND (    (DT_AGENDAMENTO IS NOT NULL AND DT_TERMINO-DT_AGENDAMENTO " + teste +
         ")    OR    (DT_TERMINO-DT_ATENDIMENTO " + teste + ")  ) ";
}

// The leading operator is left out, so this must follow kInicioAtendimentos, as every caller
// places it; both bounds filter on the end date.
std::string periodoAtendimentos(const Periodo& p) {
  return limiteInicial(p) + kFimAtendimentos + limiteFinal(p);
}

std::string filtroServico() {
  return std::string(kFiltroSituacao) + kFiltroInstalacao + kFiltroCadastro;
}

// The head of a statement on service orders of one type, up to the condition on their duration.
std::string cabecalhoPorTipo(const char* codigo) {
  // Ends after the customer join with no trailing AND; condicaoDuracao and kInicioAtendimentos
  // both open with " AND ", so either can follow.
  return std::string(" SELECT ") + kListaAtendimentos +
         "  FROM CAB_ATENDIMENTOS, CTR_CLIENTES, CAB_TIPOSATENDIMENTO  WHERE " + kJuncaoTipo + "  AND " +
         testeTipo(codigo) + " AND " + kJuncaoCliente + " ";
}

// Ends at WHERE, so the next text must be a bare condition: kTiposChamado in sqlNr04, or the type
// 'P' test in sqlNr05.
std::string cabecalhoChamados() {
  return std::string(" SELECT ") + kListaAtendimentos + "  FROM CAB_ATENDIMENTOS, CTR_CLIENTES  WHERE ";
}

constexpr const char* kTiposChamado =
    "(CAB_ATENDIMENTOS.TP_CHAMADO = 'C' OR CAB_ATENDIMENTOS.TP_CHAMADO = 'E' OR "
    "CAB_ATENDIMENTOS.TP_CHAMADO = 'F')";

// Its single row is read through the NR_QUANTIDADE alias, which is the campo given for nr_01 in
// gruposDaExecucao.
std::string sqlNr01(const Periodo& p) {
  // The one statement that counts on the server; its code test covers two types and stands
  // after the customer join.
  return std::string(
             " SELECT COUNT(*) NR_QUANTIDADE FROM CAB_ATENDIMENTOS, CAB_TIPOSATENDIMENTO, CTR_CLIENTES  WHERE ") +
         kJuncaoTipo + "  AND " + kJuncaoCliente + "  AND (" + testeTipo("03") + " OR  " + testeTipo("05") +
         ") " + kInicioAtendimentos + periodoAtendimentos(p) + filtroServico();
}

// With a deadline of 15, "<=" gives the test "<= 15" and ">" gives "> 15", so the two statements
// split the orders at the deadline.
std::string sqlNr02(const Periodo& p, const char* comparacao, std::int32_t prazo) {
  return cabecalhoPorTipo("06") + condicaoDuracao(std::string(comparacao) + " " + textoPrazo(prazo)) +
         kInicioAtendimentos + periodoAtendimentos(p) + filtroServico();
}

std::string sqlTempoConclusao(const Periodo& p, const char* codigo, const char* teste) {
  return cabecalhoPorTipo(codigo) + condicaoDuracao(teste) + kInicioAtendimentos + periodoAtendimentos(p) +
         filtroServico();
}

// faixa is a band on the opening-to-end duration and is placed between the customer join and the
// period bounds.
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

// Type 03 orders in the period with no duration condition.
std::string sqlNr08a(const Periodo& p) {
  return cabecalhoPorTipo("03") + kInicioAtendimentos + periodoAtendimentos(p) + filtroServico();
}

// Interruptions use their own bound fragments and have no customer join or service filters; only
// their installation type is tested.
std::string sqlNr09(const Periodo& p, const char* faixa) {
  return std::string(" SELECT ") + kListaInterrupcoes + "  FROM CAB_INTERRUPCOES  WHERE " + faixa +
         kInicioInterrupcoes + limiteInicial(p) + kFimInterrupcoes + limiteFinal(p) +
         " AND CAB_INTERRUPCOES.TP_INSTALACAO = 'C' ";
}

// A statement whose row count goes to the column of the same name.
Sentenca contagem(const char* coluna, std::string texto) { return {coluna, coluna, nullptr, std::move(texto)}; }

}  // namespace

// A look-up has no column and no field, so it adds no count, and in its group it is opened before
// the statement that counts.
std::vector<Grupo> gruposDaExecucao(const Periodo& p, std::int32_t prazo) {
  return {
      {{{"nr_01", "nr_01", "NR_QUANTIDADE", sqlNr01(p)}}},
      {{contagem("nr_02_a", sqlNr02(p, "<=", prazo)), contagem("nr_02_b", sqlNr02(p, ">", prazo))}, "nr_02_c"},
      {{contagem("nr_03_a", sqlTempoConclusao(p, "02", "<= 1")),
        contagem("nr_03_b", sqlTempoConclusao(p, "02", "BETWEEN 1.001 AND 2")),
        contagem("nr_03_c", sqlTempoConclusao(p, "02", "> 2"))}},
      {{contagem("nr_04_a", sqlNr04(p, "DT_TERMINO-DT_ATENDIMENTO <= 7 ")),
        contagem("nr_04_b", sqlNr04(p, "DT_TERMINO-DT_ATENDIMENTO > 7 AND DT_TERMINO-DT_ATENDIMENTO <= 10")),
        contagem("nr_04_c", sqlNr04(p, "DT_TERMINO-DT_ATENDIMENTO > 10"))}},
      {{contagem("nr_05_a", sqlNr05(p, "CAB_ATENDIMENTOS.NR_ESPERA <= 20 ")),
        contagem("nr_05_b", sqlNr05(p, "NR_ESPERA > 20 "))}},
      // The look-ups are opened and their rows left unread.
      {{{"tipo 03", nullptr, nullptr, sqlBuscaTipo("03")}, contagem("nr_08_a", sqlNr08a(p))}},
      {{contagem("nr_09_a", sqlNr09(p, "DT_TERMINO-DT_INICIO <= 1 ")),
        contagem("nr_09_b", sqlNr09(p, "DT_TERMINO-DT_INICIO > 1 AND DT_TERMINO-DT_INICIO <= 2 ")),
        contagem("nr_09_c", sqlNr09(p, "DT_TERMINO-DT_INICIO > 2 "))}},
      {{{"tipo 05", nullptr, nullptr, sqlBuscaTipo("05")},
        contagem("nr_10_a", sqlTempoConclusao(p, "05", "<= 1")),
        contagem("nr_10_b", sqlTempoConclusao(p, "05", "BETWEEN 1.001 AND 2")),
        contagem("nr_10_c", sqlTempoConclusao(p, "05", "> 2"))}},
  };
}

// The counts are read with at(), so a list shorter than the group's counting statements throws
// std::out_of_range instead of reading past its end.
std::vector<std::pair<const char*, std::int32_t>> valoresDoGrupo(const Grupo& grupo,
                                                                 const std::vector<std::int32_t>& contagens) {
  std::vector<std::pair<const char*, std::int32_t>> valores;
  std::size_t proxima = 0;
  // The sum is kept unsigned, so that 2147483647 plus 1 wraps to 0x80000000 and is written as
  // -2147483648.
  std::uint32_t total = 0;
  for (const Sentenca& sentenca : grupo.sentencas) {
    if (sentenca.coluna == nullptr) continue;
    const std::int32_t contagem = contagens.at(proxima++);
    valores.emplace_back(sentenca.coluna, contagem);
    total += static_cast<std::uint32_t>(contagem);
  }
  if (grupo.colunaSoma != nullptr) valores.emplace_back(grupo.colunaSoma, static_cast<std::int32_t>(total));
  return valores;
}

void abrir(fb::Query& consulta, const std::string& sql) {
  consulta.setSQL(sql);
  consulta.Open();
}

std::int32_t contar(fb::Query& consulta, const std::string& sql) {
  abrir(consulta, sql);
  return consulta.RecordCount();
}

// The field is read from the row the query stands on after opening, which is its first row.
std::int32_t contarCampo(fb::Query& consulta, const std::string& sql, const std::string& campo) {
  abrir(consulta, sql);
  return consulta.FieldByName(campo).AsInteger();
}

}  // namespace quorbel::consultas

#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// One statement of the run.
struct Sentenca {
  const char* nome;    // the pgmq column it counts for; "tipo 03" and "tipo 05" for the look-ups
  const char* coluna;  // the pgmq column its count goes to; none for the look-ups, whose rows are not used
  const char* campo;   // nr_01 counts on the server: its count is this column of its one row, not its row count
  std::string texto;
};

// An indicator group: its statements run one after another, then its columns are written with
// one edit and one post, so a run that ends inside a group leaves all of the group's columns as
// they were.
struct Grupo {
  std::vector<Sentenca> sentencas;
  const char* colunaSoma = nullptr;  // nr_02_c: the sum of the group's counts, taken by no statement
};

// The run's eight groups with its twenty statements, in the run's order, for the period and the
// deadline of this run.
std::vector<Grupo> gruposDaExecucao(const Periodo& periodo, std::int32_t prazo);

// What a group writes, column by column in its order, from the counts of its counting statements
// (in their order; the look-ups give none): each count to its column, then the sum column, if
// the group has one, with the sum as 32-bit integers add: wrapping, never overflowing.
std::vector<std::pair<const char*, std::int32_t>> valoresDoGrupo(const Grupo& grupo,
                                                                 const std::vector<std::int32_t>& contagens);

// Runs a statement on the query and takes its count: the exact number of rows it selects,
// or, with a field name, that column of its first row.
std::int32_t contar(fb::Query& consulta, const std::string& sql);
std::int32_t contarCampo(fb::Query& consulta, const std::string& sql, const std::string& campo);
void abrir(fb::Query& consulta, const std::string& sql);

}  // namespace quorbel::consultas

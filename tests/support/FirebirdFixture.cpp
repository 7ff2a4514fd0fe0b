/*
 * Creates a throwaway Firebird database for tests and runs setup statements and single-value
 * queries through the fixture's own attachment. Each client call goes through the loaded client
 * library, and each failure goes through fail(), which turns the status vector into a
 * quorbel::Error naming the statement. execute() and scalar() attach on demand, so release() can
 * hand the file to another process and later calls reconnect. The destructor drops the database
 * unless keep() was called, and otherwise falls back to removing the file name.
 */
#include "support/FirebirdFixture.h"

#include <cstdio>

#include "platform/core/Exceptions.h"
#include "platform/firebird/Database.h"

using quorbel::Error;
namespace fb = quorbel::fb;

namespace {

// Quotes text as an SQL string literal by doubling each single quote, so /tmp/a'b becomes
// '/tmp/a''b'.
std::string sqlLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// SYSDBA, WIN1252, forced writes off, no page space reserve.
constexpr char kFixtureDpb[] = {isc_dpb_version1,
                                isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A',
                                isc_dpb_lc_ctype, 7, 'W', 'I', 'N', '1', '2', '5', '2',
                                isc_dpb_force_write, 1, 0,
                                isc_dpb_no_reserve, 1, 1};

constexpr const char* kOperatorSchema[] = {
    "CREATE TABLE CAB_TIPOSATENDIMENTO (ID_TIPOATENDIMENTO INTEGER NOT NULL, "
    "CD_TIPOATENDIMENTO CHAR(2))",
    "CREATE INDEX IX_TIPOSATENDIMENTO_ID ON CAB_TIPOSATENDIMENTO (ID_TIPOATENDIMENTO)",
    "CREATE TABLE CTR_CLIENTES (ID_CLIENTE INTEGER NOT NULL, TP_CADASTRO CHAR(1))",
    "CREATE INDEX IX_CLIENTES_ID ON CTR_CLIENTES (ID_CLIENTE)",
    "CREATE TABLE CAB_ATENDIMENTOS (ID_ATENDIMENTO INTEGER NOT NULL PRIMARY KEY, "
    "ID_TIPOATENDIMENTO INTEGER, ID_CLIENTE INTEGER, TP_INSTALACAO CHAR(1), TP_SITUACAO CHAR(1), "
    "TP_CHAMADO CHAR(1), NR_ESPERA INTEGER, DT_ATENDIMENTO DATE, DT_AGENDAMENTO DATE, "
    "DT_TERMINO DATE)",
    "CREATE INDEX IX_ATENDIMENTOS_TERMINO ON CAB_ATENDIMENTOS (DT_TERMINO)",
    "CREATE TABLE CAB_INTERRUPCOES (ID_INTERRUPCAO INTEGER NOT NULL PRIMARY KEY, "
    "TP_INSTALACAO CHAR(1), DT_INICIO DATE, DT_TERMINO DATE)",
    "CREATE INDEX IX_INTERRUPCOES_TERMINO ON CAB_INTERRUPCOES (DT_TERMINO)",
    "CREATE TABLE CAB_CONFIGURACAO (ID_CONFIGURACAO INTEGER NOT NULL, TX_NOME VARCHAR(60))",
    "INSERT INTO CAB_CONFIGURACAO (ID_CONFIGURACAO, TX_NOME) VALUES (1, 'Operadora')",
};

}  // namespace

FirebirdFixtureDb::FirebirdFixtureDb(std::string path, bool withOperatorSchema)
    : client_(fb::Client::load()), path_(std::move(path)) {
  ISC_STATUS_ARRAY status{};
  isc_tr_handle transaction = 0;
  const std::string create = "CREATE DATABASE " + sqlLiteral(path_) +
                             " USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252";
  // CREATE DATABASE runs with no attachment and no transaction, and it leaves attachment_ attached
  // to the new file.
  if (client_->dsql_execute_immediate(status, &attachment_, &transaction, 0, create.c_str(), 1,
                                      nullptr) != 0) {
    fail(status, create);
  }
  // The creating attachment is replaced through attach(), so that the fixture's parameter block
  // (character set, forced writes, reserve) applies to all later work.
  client_->detach_database(status, &attachment_);
  attachment_ = 0;
  attach();
  if (withOperatorSchema) createOperatorSchema();
}

void FirebirdFixtureDb::attach() {
  if (attachment_ != 0) return;
  ISC_STATUS_ARRAY status{};
  if (client_->attach_database(status, 0, path_.c_str(), &attachment_, sizeof kFixtureDpb,
                               kFixtureDpb) != 0) {
    // Reset so that a failed attach leaves attachment_ at 0, and the next call tries again.
    attachment_ = 0;
    fail(status, "attach " + path_);
  }
}

void FirebirdFixtureDb::release() {
  ISC_STATUS_ARRAY status{};
  if (attachment_ != 0) client_->detach_database(status, &attachment_);
  attachment_ = 0;
}

FirebirdFixtureDb::~FirebirdFixtureDb() {
  ISC_STATUS_ARRAY status{};
  if (attachment_ == 0) {
    try {
      attach();
    } catch (...) {
      // Another process holds the file: just remove the name below.
    }
  }
  // A successful drop ends the attachment and deletes the file. With keep_ set, or when the drop
  // fails, the code only detaches.
  if (!keep_ && attachment_ != 0 && client_->drop_database(status, &attachment_) == 0) return;
  // Another attachment still holds the file: leave it and remove the name.
  client_->detach_database(status, &attachment_);
  if (!keep_) std::remove(path_.c_str());
}

void FirebirdFixtureDb::createOperatorSchema() {
  for (const char* statement : kOperatorSchema) execute(statement);
}

void FirebirdFixtureDb::execute(const std::string& sql, unsigned short dialect) {
  attach();
  ISC_STATUS_ARRAY status{};
  isc_tr_handle transaction = 0;
  if (client_->start_transaction(status, &transaction, 1, &attachment_, 0, nullptr) != 0) {
    fail(status, sql);
  }
  if (client_->dsql_execute_immediate(status, &attachment_, &transaction, 0, sql.c_str(), dialect,
                                      nullptr) != 0) {
    // The rollback reports into its own array, so status still holds the execute error for fail().
    ISC_STATUS_ARRAY ignored{};
    client_->rollback_transaction(ignored, &transaction);
    fail(status, sql);
  }
  if (client_->commit_transaction(status, &transaction) != 0) fail(status, sql);
}

std::int64_t FirebirdFixtureDb::scalar(const std::string& sql) {
  attach();
  ISC_STATUS_ARRAY status{};
  isc_tr_handle transaction = 0;
  isc_stmt_handle statement = 0;
  XSQLDA sqlda{};
  sqlda.version = SQLDA_VERSION1;
  sqlda.sqln = 1;
  ISC_INT64 value = 0;
  short nullIndicator = 0;
  ISC_STATUS fetched = -1;

  // Each step runs only if the one before it succeeded. The first failure leaves its error in
  // status and fetched at -1.
  if (client_->start_transaction(status, &transaction, 1, &attachment_, 0, nullptr) == 0 &&
      client_->dsql_allocate_statement(status, &attachment_, &statement) == 0 &&
      client_->dsql_prepare(status, &transaction, &statement, 0, sql.c_str(), 1, &sqlda) == 0 &&
      sqlda.sqld >= 1) {
    // The client converts whatever the column is into the 64-bit integer asked for.
    XSQLVAR& column = sqlda.sqlvar[0];
    // An odd sqltype marks the column nullable, so the client sets nullIndicator instead of
    // failing on NULL.
    column.sqltype = SQL_INT64 | 1;
    column.sqlscale = 0;
    column.sqllen = sizeof value;
    column.sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
    column.sqlind = &nullIndicator;
    if (client_->dsql_execute(status, &transaction, &statement, SQLDA_VERSION1, nullptr) == 0) {
      fetched = client_->dsql_fetch(status, &statement, SQLDA_VERSION1, &sqlda);
    }
  }
  // Cleanup errors go to their own array, so they cannot overwrite the error reported below. The
  // transaction is committed even after a failure, only to end it.
  ISC_STATUS_ARRAY ignored{};
  if (statement != 0) client_->dsql_free_statement(ignored, &statement, DSQL_drop);
  if (transaction != 0) client_->commit_transaction(ignored, &transaction);
  // A fetch result of 100 means the query returned no row, which reads as 0.
  if (fetched == 100) return 0;
  if (fetched != 0) {
    // fetched is nonzero while the status is clean only when every call succeeded but the
    // statement had no output column.
    if (status[1] == 0) throw Error("Firebird fixture: no column in: " + sql);
    fail(status, sql);
  }
  return nullIndicator < 0 ? 0 : value;
}

void FirebirdFixtureDb::fail(const ISC_STATUS* status, const std::string& sql) const {
  const fb::ErrorReport report = fb::Database::makeReport(*client_, status);
  throw Error("Firebird fixture: " + report.message + " (code " + std::to_string(report.errorCode) +
              ") in: " + sql);
}

#pragma once
#include <ibase.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/firebird/Client.h"

// An operator database made with the embedded engine in SQL dialect 1, dropped again when
// the guard ends. It keeps an attachment of its own for setting up data and for checks.
// Forced writes start off (fixtures fill quickly, and a connection that turns them on
// shows it), and so does the page space reserve.
class FirebirdFixtureDb {
 public:
  explicit FirebirdFixtureDb(std::string path, bool withOperatorSchema = true);
  FirebirdFixtureDb(const FirebirdFixtureDb&) = delete;
  FirebirdFixtureDb& operator=(const FirebirdFixtureDb&) = delete;
  ~FirebirdFixtureDb();

  const std::string& path() const { return path_; }

  // One statement in a transaction of its own, committed; throws quorbel::Error on failure.
  void execute(const std::string& sql, unsigned short dialect = 1);
  // The first column of the first row as an integer (0 for no row or NULL).
  std::int64_t scalar(const std::string& sql);

  // The file outlives the guard (for generated databases); the attachment still ends.
  void keep() { keep_ = true; }
  // Ends the fixture's own attachment, so that another process can open the file (the embedded
  // engine opens it exclusively); execute() and scalar() attach again.
  void release();

 private:
  void attach();
  void createOperatorSchema();
  [[noreturn]] void fail(const ISC_STATUS* status, const std::string& sql) const;

  std::shared_ptr<const quorbel::fb::Client> client_;
  std::string path_;
  isc_db_handle attachment_ = 0;
  bool keep_ = false;
};

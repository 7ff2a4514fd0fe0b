#pragma once
#include "platform/firebird/Database.h"

namespace quorbel::fb {

// A transaction component linked to a connection. The program's statements all run in the
// connection's own transaction, so nothing ever starts this one; it exists with its settings.
class Transaction {
 public:
  enum class Isolation { Concurrency, ReadCommitted, Consistency };

  Transaction(Database& database, Isolation isolation) : database_(database), isolation_(isolation) {}
  Database& database() const { return database_; }
  Isolation isolation() const { return isolation_; }
  bool Active() const { return false; }

 private:
  Database& database_;
  Isolation isolation_;
};

}  // namespace quorbel::fb

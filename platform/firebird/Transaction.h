#pragma once
#include "platform/firebird/Database.h"

namespace quorbel::fb {

// A transaction component linked to a connection, holding the isolation stored with it. It has
// no means to start: no statement of the program runs in it (they all run in the connection's
// own transaction, Database::kTransaction), so it is never active and its setting takes no effect.
class Transaction {
 public:
  Transaction(Database& database, Isolation storedIsolation)
      : database_(database), storedIsolation_(storedIsolation) {}
  Database& database() const { return database_; }
  Isolation storedIsolation() const { return storedIsolation_; }
  bool Active() const { return false; }

 private:
  Database& database_;
  Isolation storedIsolation_;
};

}  // namespace quorbel::fb

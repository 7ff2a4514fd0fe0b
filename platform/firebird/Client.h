#pragma once
#include <ibase.h>

#include <memory>
#include <string>

#include "platform/core/SharedLibrary.h"

namespace quorbel::fb {

// The Firebird client library, loaded at run time. Every entry point the program uses is
// resolved once, when the library is loaded; a missing library or entry point is an Error
// whose message names it.
class Client {
 public:
  static constexpr const char* kDefaultLibrary = "libfbclient.so.2";

  // Throws quorbel::Error when the library cannot be loaded or lacks an entry point.
  static std::shared_ptr<const Client> load(const std::string& library = kDefaultLibrary);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  decltype(&::isc_attach_database) attach_database = nullptr;
  decltype(&::isc_detach_database) detach_database = nullptr;
  decltype(&::isc_drop_database) drop_database = nullptr;
  decltype(&::isc_start_transaction) start_transaction = nullptr;
  decltype(&::isc_commit_transaction) commit_transaction = nullptr;
  decltype(&::isc_commit_retaining) commit_retaining = nullptr;
  decltype(&::isc_rollback_transaction) rollback_transaction = nullptr;
  decltype(&::isc_dsql_allocate_statement) dsql_allocate_statement = nullptr;
  decltype(&::isc_dsql_prepare) dsql_prepare = nullptr;
  decltype(&::isc_dsql_describe) dsql_describe = nullptr;
  decltype(&::isc_dsql_execute) dsql_execute = nullptr;
  decltype(&::isc_dsql_fetch) dsql_fetch = nullptr;
  decltype(&::isc_dsql_free_statement) dsql_free_statement = nullptr;
  decltype(&::isc_dsql_execute_immediate) dsql_execute_immediate = nullptr;
  decltype(&::isc_sqlcode) sqlcode = nullptr;
  decltype(&::fb_interpret) interpret = nullptr;
  decltype(&::fb_cancel_operation) cancel_operation = nullptr;

 private:
  Client() = default;
  std::unique_ptr<SharedLibrary> library_;
};

// Shuts down the Firebird client that this process has loaded under its default name, if it has,
// as the client's own exit handler does on a normal exit (and with the same 5 s for the client's
// wait on its attachments and threads): its attachments end and the embedded engine's threads stop
// in order. The exit handler then finds nothing left to do.
void shutdownLoadedClient();

}  // namespace quorbel::fb

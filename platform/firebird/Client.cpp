/*
 * Loads the Firebird client library into a Client whose function pointers the program calls, and
 * shuts down a client the process has already loaded. load resolves every entry point up front, so
 * a Client that is returned has no null pointer among them. shutdownLoadedClient only looks the
 * library up by its default name and never loads it.
 */
#include "platform/firebird/Client.h"

#include <dlfcn.h>

namespace quorbel::fb {

std::shared_ptr<const Client> Client::load(const std::string& library) {
  // The constructor is private, so make_shared cannot reach it. When a resolve throws, the
  // shared_ptr frees the half-built client together with its library handle.
  std::shared_ptr<Client> client(new Client);
  client->library_ = std::make_unique<SharedLibrary>(library, "Firebird client library");
  client->library_->resolve("isc_attach_database", client->attach_database);
  client->library_->resolve("isc_detach_database", client->detach_database);
  client->library_->resolve("isc_drop_database", client->drop_database);
  client->library_->resolve("isc_start_transaction", client->start_transaction);
  client->library_->resolve("isc_commit_transaction", client->commit_transaction);
  client->library_->resolve("isc_commit_retaining", client->commit_retaining);
  client->library_->resolve("isc_rollback_transaction", client->rollback_transaction);
  client->library_->resolve("isc_dsql_allocate_statement", client->dsql_allocate_statement);
  client->library_->resolve("isc_dsql_prepare", client->dsql_prepare);
  client->library_->resolve("isc_dsql_describe", client->dsql_describe);
  client->library_->resolve("isc_dsql_execute", client->dsql_execute);
  client->library_->resolve("isc_dsql_fetch", client->dsql_fetch);
  client->library_->resolve("isc_dsql_free_statement", client->dsql_free_statement);
  client->library_->resolve("isc_dsql_execute_immediate", client->dsql_execute_immediate);
  client->library_->resolve("isc_sqlcode", client->sqlcode);
  client->library_->resolve("fb_interpret", client->interpret);
  client->library_->resolve("fb_cancel_operation", client->cancel_operation);
  return client;
}

Client::~Client() = default;

void shutdownLoadedClient() {
  constexpr unsigned int kTimeoutMs = 5000;
  // RTLD_NOLOAD finds the library only when it is loaded already; it never loads it.
  void* library = dlopen(Client::kDefaultLibrary, RTLD_NOW | RTLD_NOLOAD);
  // When the library is not loaded there are no attachments or engine threads to stop.
  if (library == nullptr) return;
  decltype(&::fb_shutdown) shutdown = nullptr;
  // POSIX guarantees that a function's address survives the trip through void*.
  shutdown = reinterpret_cast<decltype(shutdown)>(dlsym(library, "fb_shutdown"));
  // When the library lacks fb_shutdown, the shutdown is skipped; otherwise the reason code tells
  // the client that the application is stopping.
  if (shutdown != nullptr) shutdown(kTimeoutMs, fb_shutrsn_app_stopped);
  // This releases the reference that the RTLD_NOLOAD lookup took.
  dlclose(library);
}

}  // namespace quorbel::fb

#include "platform/firebird/Client.h"

#include <dlfcn.h>

#include "platform/core/Exceptions.h"

namespace quorbel::fb {
namespace {

std::string lastLoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown reason";
}

template <typename Function>
void resolve(void* handle, const std::string& library, const char* name, Function& target) {
  dlerror();
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    throw Error("Firebird client library " + library + " lacks the entry point " + name + ": " +
                lastLoaderError());
  }
  target = reinterpret_cast<Function>(address);
}

}  // namespace

std::shared_ptr<const Client> Client::load(const std::string& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw Error("Firebird client library " + library + " could not be loaded: " + lastLoaderError());
  }
  std::shared_ptr<Client> client(new Client);
  client->handle_ = handle;  // from here on the destructor releases it, also when a symbol is missing

  resolve(handle, library, "isc_attach_database", client->attach_database);
  resolve(handle, library, "isc_detach_database", client->detach_database);
  resolve(handle, library, "isc_drop_database", client->drop_database);
  resolve(handle, library, "isc_start_transaction", client->start_transaction);
  resolve(handle, library, "isc_commit_transaction", client->commit_transaction);
  resolve(handle, library, "isc_commit_retaining", client->commit_retaining);
  resolve(handle, library, "isc_rollback_transaction", client->rollback_transaction);
  resolve(handle, library, "isc_dsql_allocate_statement", client->dsql_allocate_statement);
  resolve(handle, library, "isc_dsql_prepare", client->dsql_prepare);
  resolve(handle, library, "isc_dsql_describe", client->dsql_describe);
  resolve(handle, library, "isc_dsql_execute", client->dsql_execute);
  resolve(handle, library, "isc_dsql_fetch", client->dsql_fetch);
  resolve(handle, library, "isc_dsql_free_statement", client->dsql_free_statement);
  resolve(handle, library, "isc_dsql_execute_immediate", client->dsql_execute_immediate);
  resolve(handle, library, "isc_sqlcode", client->sqlcode);
  resolve(handle, library, "fb_interpret", client->interpret);
  return client;
}

Client::~Client() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace quorbel::fb

#include "platform/mysql/Client.h"

#include <dlfcn.h>

#include "platform/core/Exceptions.h"

namespace quorbel::mysql {
namespace {

template <typename Function>
void resolve(void* handle, const std::string& path, const char* symbol, Function& target) {
  dlerror();
  void* address = dlsym(handle, symbol);
  if (address == nullptr) {
    const char* detail = dlerror();
    throw Error("The MySQL client library " + path + " has no entry point " + symbol +
                (detail != nullptr ? std::string(" (") + detail + ")" : std::string()));
  }
  // POSIX guarantees that a function's address survives the trip through void*.
  target = reinterpret_cast<Function>(address);
}

}  // namespace

std::shared_ptr<const Client> Client::load(const std::string& path) {
  if (path.empty()) throw Error("No MySQL client library was given");
  // A name without a slash would make the loader search its own paths; only the given file counts.
  if (path.find('/') == std::string::npos)
    throw Error("The MySQL client library " + path + " is not a full path");
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* detail = dlerror();
    throw Error("Cannot load the MySQL client library " + path +
                (detail != nullptr ? std::string(": ") + detail : std::string()));
  }
  std::shared_ptr<Client> client(new Client);
  client->handle_ = handle;  // from here on the destructor releases it, also when a symbol is missing
  resolve(handle, path, "mysql_init", client->init);
  resolve(handle, path, "mysql_options", client->options);
  resolve(handle, path, "mysql_real_connect", client->real_connect);
  resolve(handle, path, "mysql_close", client->close);
  resolve(handle, path, "mysql_set_character_set", client->set_character_set);
  resolve(handle, path, "mysql_autocommit", client->autocommit);
  resolve(handle, path, "mysql_real_query", client->real_query);
  resolve(handle, path, "mysql_store_result", client->store_result);
  resolve(handle, path, "mysql_free_result", client->free_result);
  resolve(handle, path, "mysql_num_rows", client->num_rows);
  resolve(handle, path, "mysql_num_fields", client->num_fields);
  resolve(handle, path, "mysql_fetch_fields", client->fetch_fields);
  resolve(handle, path, "mysql_fetch_row", client->fetch_row);
  resolve(handle, path, "mysql_fetch_lengths", client->fetch_lengths);
  resolve(handle, path, "mysql_field_count", client->field_count);
  resolve(handle, path, "mysql_affected_rows", client->affected_rows);
  resolve(handle, path, "mysql_real_escape_string", client->real_escape_string);
  resolve(handle, path, "mysql_errno", client->error_number);
  resolve(handle, path, "mysql_error", client->error_text);
  return client;
}

Client::~Client() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace quorbel::mysql

/*
 * Loads a MySQL-protocol client library from one full path and fills a Client's function pointers
 * from it, one symbol each. The Client holds the library object in library_ for as long as the
 * Client lives.
 */
#include "platform/mysql/Client.h"

#include "platform/core/Exceptions.h"

namespace quorbel::mysql {

std::shared_ptr<const Client> Client::load(const std::string& path) {
  if (path.empty()) throw Error("No MySQL client library was given");
  // A name without a slash would make the loader search its own paths; only the given file counts.
  if (path.find('/') == std::string::npos)
    throw Error("The MySQL client library " + path + " is not a full path");
  // Plain new rather than make_shared, because the constructor is private.
  std::shared_ptr<Client> client(new Client);
  client->library_ = std::make_unique<SharedLibrary>(path, "The MySQL client library");
  // The header says a missing symbol among these raises an Error naming it, so a returned Client
  // has all but cancel set.
  client->library_->resolve("mysql_init", client->init);
  client->library_->resolve("mysql_options", client->options);
  client->library_->resolve("mysql_real_connect", client->real_connect);
  client->library_->resolve("mysql_close", client->close);
  client->library_->resolve("mysql_set_character_set", client->set_character_set);
  client->library_->resolve("mysql_autocommit", client->autocommit);
  client->library_->resolve("mysql_real_query", client->real_query);
  client->library_->resolve("mysql_store_result", client->store_result);
  client->library_->resolve("mysql_free_result", client->free_result);
  client->library_->resolve("mysql_num_rows", client->num_rows);
  client->library_->resolve("mysql_num_fields", client->num_fields);
  client->library_->resolve("mysql_fetch_fields", client->fetch_fields);
  client->library_->resolve("mysql_fetch_row", client->fetch_row);
  client->library_->resolve("mysql_fetch_lengths", client->fetch_lengths);
  client->library_->resolve("mysql_field_count", client->field_count);
  client->library_->resolve("mysql_affected_rows", client->affected_rows);
  client->library_->resolve("mysql_real_escape_string", client->real_escape_string);
  client->library_->resolve("mysql_errno", client->error_number);
  client->library_->resolve("mysql_error", client->error_text);
  // mariadb_cancel exists only in MariaDB's client, so its absence leaves cancel null instead of
  // failing the load.
  client->library_->resolveIfPresent("mariadb_cancel", client->cancel);
  return client;
}

// library_ is released together with the Client when the last shared_ptr to it goes.
Client::~Client() = default;

}  // namespace quorbel::mysql

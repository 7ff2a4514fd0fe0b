#pragma once
#include <mysql.h>

#include <memory>
#include <string>

#include "platform/core/SharedLibrary.h"

namespace quorbel::mysql {

// A MySQL-protocol client library (MariaDB Connector/C or the MySQL client), loaded at run
// time from exactly the path given; no other file is tried. Every entry point the program
// uses is resolved when the library is loaded; a missing file or entry point is an Error
// whose message names it.
class Client {
 public:
  // Throws quorbel::Error.
  static std::shared_ptr<const Client> load(const std::string& path);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  decltype(&::mysql_init) init = nullptr;
  decltype(&::mysql_options) options = nullptr;
  decltype(&::mysql_real_connect) real_connect = nullptr;
  decltype(&::mysql_close) close = nullptr;
  decltype(&::mysql_set_character_set) set_character_set = nullptr;
  decltype(&::mysql_autocommit) autocommit = nullptr;
  decltype(&::mysql_real_query) real_query = nullptr;
  decltype(&::mysql_store_result) store_result = nullptr;
  decltype(&::mysql_free_result) free_result = nullptr;
  decltype(&::mysql_num_rows) num_rows = nullptr;
  decltype(&::mysql_num_fields) num_fields = nullptr;
  decltype(&::mysql_fetch_fields) fetch_fields = nullptr;
  decltype(&::mysql_fetch_row) fetch_row = nullptr;
  decltype(&::mysql_fetch_lengths) fetch_lengths = nullptr;
  decltype(&::mysql_field_count) field_count = nullptr;
  decltype(&::mysql_affected_rows) affected_rows = nullptr;
  decltype(&::mysql_real_escape_string) real_escape_string = nullptr;
  decltype(&::mysql_errno) error_number = nullptr;
  decltype(&::mysql_error) error_text = nullptr;
  // MariaDB Connector/C only (null with MySQL's client): makes every read and write of a session
  // fail at once, also one that another thread is waiting in.
  decltype(&::mariadb_cancel) cancel = nullptr;

 private:
  Client() = default;
  std::unique_ptr<SharedLibrary> library_;
};

}  // namespace quorbel::mysql

#pragma once
#include <string>

#include "platform/core/Exceptions.h"

namespace quorbel::mysql {

// A failure that the MySQL client library reports, for itself or for the server: the client's
// message (shown to the user as it stands) and its error number (mysql_errno), by which the
// program decides what the failure means.
class Error : public quorbel::Error {
 public:
  Error(unsigned int number, const std::string& message) : quorbel::Error(message), number_(number) {}
  unsigned int number() const noexcept { return number_; }

 private:
  unsigned int number_;
};

}  // namespace quorbel::mysql

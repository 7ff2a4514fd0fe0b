#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quorbel {

// Reads an INI file by the Windows profile rules: section and key names matched without
// regard to letter case, the first section and the first key of a name win, blanks around
// a value dropped, one pair of matching quotes around a whole value removed, lines starting
// with ';' ignored, values cut to 2,047 characters. A missing or unreadable file, section or
// key reads as the default. Creating the reader only records the name; every read opens the
// file afresh, and nothing is ever written. Values are the file's bytes as they stand, except in
// a file saved as UTF-16LE with its byte-order mark, whose text is read as UTF-8.
class IniFile {
 public:
  static constexpr std::size_t kMaxValueLength = 2047;

  explicit IniFile(std::string fileName);

  const std::string& fileName() const { return fileName_; }
  std::string readString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // The value read as text and converted; the default when it is empty or not a number.
  std::int32_t readInteger(std::string_view section, std::string_view key,
                           std::int32_t fallback) const;

 private:
  std::string fileName_;
};

}  // namespace quorbel

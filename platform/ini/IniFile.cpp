#include "platform/ini/IniFile.h"

#include <fstream>
#include <sstream>

#include "platform/core/IntConversion.h"
#include "platform/core/Text.h"

namespace quorbel {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Drops an incomplete UTF-8 sequence at the end of valid UTF-8 text.
std::string_view withoutBrokenEnd(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return text;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (start - 1) < length ? text.substr(0, start - 1) : text;
}

}  // namespace

IniFile::IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  std::ifstream in(fileName_, std::ios::binary);
  if (!in) return std::string(fallback);
  std::ostringstream content;
  content << in.rdbuf();
  std::string decoded;
  std::string_view text = content.view();
  // A file saved as UTF-16LE with its byte-order mark (as Windows editors offer) is read like
  // the UTF-8 files: its text becomes UTF-8.
  const bool wide = text.substr(0, 2) == "\xFF\xFE";
  if (wide) {
    decoded = utf16leToUtf8(text.substr(2));
    text = decoded;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  bool sectionSeen = false;  // the first section of the name is the only one read
  bool inSection = false;
  while (!text.empty()) {
    // A line ends at a line feed, a carriage return, or both.
    const std::size_t eol = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    line = trim(line);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      if (inSection) break;
      const std::size_t close = line.find(']');
      const std::string_view name =
          trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      inSection = !sectionSeen && equalsIgnoringAsciiCase(name, section);
      sectionSeen = sectionSeen || inSection;
      continue;
    }
    if (!inSection) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!equalsIgnoringAsciiCase(trim(line.substr(0, eq)), key)) continue;

    std::string_view value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.size() > kMaxValueLength) value = value.substr(0, kMaxValueLength);
    // What the caller gets is a C string: the value ends at its first NUL.
    value = value.substr(0, value.find('\0'));
    // A cut through a character of a file's UTF-16 text would leave a broken sequence behind.
    if (wide) value = withoutBrokenEnd(value);
    return std::string(value);
  }
  return std::string(fallback);
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t fallback) const {
  return strToIntDef(readString(section, key, ""), fallback);
}

}  // namespace quorbel

// The INI reader on arbitrary file contents. A value read must be bytes of the file (of its text
// in UTF-8 when the file is UTF-16LE with its byte-order mark), at most 2,047 of them and without
// CR, LF or NUL; the same whatever the default, however the names' ASCII
// letters are cased, and again on a second read. A byte-order mark in front or CR-LF line ends
// must change nothing, and a file of one section with one key must give that key's value back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/Check.h"
#include "platform/core/Text.h"
#include "platform/ini/IniFile.h"

namespace {

using quorbel::IniFile;
using quorbel::fuzz::escaped;
using quorbel::fuzz::violated;

// One path per process, rewritten for every input.
class TempFile {
 public:
  explicit TempFile(const char* stem) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      std::perror("mkstemp");
      std::abort();
    }
    close(fd);
    path_ = pattern;
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { unlink(path_.c_str()); }

  void write(std::string_view bytes) const {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path_.c_str());
      std::abort();
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    if (std::fclose(f) != 0) std::abort();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// A default that no line of a file can produce as a value.
constexpr std::string_view kAbsent = "\n<absent>";
constexpr std::size_t kMaxDerivedPairs = 6;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Section and key names as they appear in the input, so that the reads also hit what the
// fuzzer wrote and not only the names the program uses.
std::vector<std::pair<std::string, std::string>> derivedPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string section;
  while (!text.empty() && pairs.size() < kMaxDerivedPairs) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.front() == '[') {
      section = std::string(trimmed(line.substr(1, line.find(']') - 1)));
    } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      pairs.emplace_back(section, std::string(trimmed(line.substr(0, eq))));
    }
  }
  return pairs;
}

std::string swappedCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The same settings written as a Windows editor would: a byte-order mark in front and CR-LF
// line ends, each only where the input does not already make it ambiguous.
bool windowsVariant(std::string_view input, std::string& out) {
  if (input.substr(0, 2) == "\xFF\xFE") return false;  // UTF-16 already
  const bool addBom = input.substr(0, kBom.size()) != kBom;
  const bool addCr = input.find('\r') == std::string_view::npos;
  if (!addBom && !addCr) return false;
  out.clear();
  if (addBom) out += kBom;
  for (const char c : input) {
    if (c == '\n' && addCr) out += '\r';
    out += c;
  }
  return true;
}

void checkPair(const IniFile& ini, const IniFile* variant, std::string_view text, const std::string& section,
               const std::string& key) {
  const auto where = [&] { return " for [" + escaped(section) + "] " + escaped(key); };
  const std::string value = ini.readString(section, key, kAbsent);
  const bool found = value != kAbsent;

  // Read again with another default: the same value when there is one, else that default.
  const std::string again = ini.readString(section, key, "");
  if (again != (found ? value : std::string()))
    violated("second read gave " + escaped(again) + " after " + escaped(value) + where());

  if (found) {
    if (value.size() > IniFile::kMaxValueLength)
      violated("value of " + std::to_string(value.size()) + " bytes" + where());
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      violated("line break or nul in the value " + escaped(value) + where());
    if (text.find(value) == std::string_view::npos)
      violated("the value " + escaped(value) + " is not in the file" + where());
  }

  const std::string otherCase = ini.readString(swappedCase(section), swappedCase(key), kAbsent);
  if (otherCase != value)
    violated("names with swapped case read " + escaped(otherCase) + " instead of " + escaped(value) + where());

  if (variant != nullptr) {
    const std::string fromVariant = variant->readString(section, key, kAbsent);
    if (fromVariant != value)
      violated("with a byte-order mark and CR-LF line ends the value is " + escaped(fromVariant) +
               " instead of " + escaped(value) + where());
  }
}

// A file with one section and one key whose names and value come from the input, stripped of
// whatever would make the line mean something else: the read must find exactly that value,
// also with the names' letters in the other case.
void checkProbe(const TempFile& probeFile, std::string_view input) {
  const auto part = [&](std::size_t from, std::size_t to, std::string_view forbidden) {
    std::string out;
    for (const char c : input.substr(from, to - from))
      if (forbidden.find(c) == std::string_view::npos) out += c;
    return std::string(trimmed(out));
  };
  const std::size_t third = input.size() / 3;
  std::string section = part(0, third, "\r\n]");
  std::string key = part(third, 2 * third, "\r\n[;=");
  const std::string value = part(2 * third, input.size(), "\r\n\"'");
  if (section.empty()) section = "S";
  if (key.empty()) key = "K";
  probeFile.write("[" + section + "]\n" + key + "=" + value + "\n");

  const IniFile probe(probeFile.path());
  std::string expected = value.substr(0, IniFile::kMaxValueLength);
  expected = expected.substr(0, expected.find('\0'));
  const std::string got = probe.readString(section, key, kAbsent);
  if (got != expected)
    violated("[" + escaped(section) + "] " + escaped(key) + "=" + escaped(value) + " alone in a file reads as " +
             escaped(got));
  const std::string otherCase = probe.readString(swappedCase(section), swappedCase(key), kAbsent);
  if (otherCase != expected)
    violated("[" + escaped(section) + "] " + escaped(key) + "=" + escaped(value) +
             " alone in a file reads with swapped case as " + escaped(otherCase));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempFile file("fuzz_ini");
  static const TempFile variantFile("fuzz_ini_windows");
  static const TempFile probeFile("fuzz_ini_probe");
  static std::string variantText;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  file.write(input);
  const IniFile ini(file.path());

  const IniFile windows(variantFile.path());
  const bool haveVariant = windowsVariant(input, variantText);
  if (haveVariant) variantFile.write(variantText);

  static const std::pair<std::string, std::string> kProgramPairs[] = {
      {"Dados", "Dir"},         {"Servidor", "HostName"}, {"Servidor", "Database"}, {"Servidor", "User"},
      {"Servidor", "Password"}, {"APS", "Nome"},          {"APS", "Prazo"},
  };
  const IniFile* variant = haveVariant ? &windows : nullptr;
  // The text the values come from.
  const std::string text =
      input.substr(0, 2) == "\xFF\xFE" ? quorbel::utf16leToUtf8(input.substr(2)) : std::string(input);
  for (const auto& [section, key] : kProgramPairs) checkPair(ini, variant, text, section, key);
  for (const auto& [section, key] : derivedPairs(text)) checkPair(ini, variant, text, section, key);
  checkProbe(probeFile, input);
  return 0;
}

#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quorbel::fuzz {

// Bytes as a C string literal would spell them, so that a report shows CR, NUL and
// Windows-1252 bytes for what they are.
inline std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out + "\"";
}

// An invariant broke: say which, and abort so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void violated(const std::string& what) {
  std::fprintf(stderr, "\nINVARIANT VIOLATED: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorbel::fuzz

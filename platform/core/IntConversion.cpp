/*
 * Parses 32-bit integers from text by the settings' rules; strToIntDef returns a fallback wherever
 * the parse fails. parseInt32 first rewrites a leading "0x", skips blanks and one sign, and then
 * reads the rest as hexadecimal or decimal. Any stray character fails the whole parse.
 */
#include "platform/core/IntConversion.h"

#include <string>

namespace quorbel {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> parseInt32(std::string_view input) {
  std::string text(input);
  // "0x1E" is first rewritten as "$1E"; a two-character "0x" stays as it is.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.replace(0, 2, "$");

  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  bool hex = false;
  // A hex prefix after blanks or a sign, as in " -0x10", is caught by the second branch, since the
  // rewrite above only looks at the very start. A prefix with nothing after it fails below, and so
  // do empty text and a lone sign.
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;

  if (hex) {
    std::uint64_t value = 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
      const int d = hexValue(text[i]);
      if (d < 0) return std::nullopt;
      // Leading zeros do not count toward the eight digits: "$00000000FF" is 255, while
      // "$100000000" fails.
      if (value != 0 || d != 0) ++significant;
      if (significant > 8) return std::nullopt;
      value = value * 16 + static_cast<std::uint64_t>(d);
    }
    auto bits = static_cast<std::uint32_t>(value);
    // The negation wraps modulo 2^32, so "-$FFFFFFFF" gives 1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }

  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping at 2147483648 keeps the sum from overflowing and still lets "-2147483648" through.
    // The check after the sign then rejects the positive form.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t strToIntDef(std::string_view text, std::int32_t fallback) {
  return parseInt32(text).value_or(fallback);
}

}  // namespace quorbel

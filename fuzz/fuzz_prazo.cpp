// The integer conversion used for settings such as the deadline, against a reference built
// straight from its rules: spaces, one sign, then decimal digits checked in 64 bits against
// the 32-bit range, or "$", "x", "X", "0x", "0X" and at most eight significant hexadecimal
// digits taken modulo 2^32; anything else fails, and a failure is exactly when the default
// comes back.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/Check.h"
#include "platform/core/IntConversion.h"

namespace {

using quorbel::fuzz::escaped;
using quorbel::fuzz::violated;

// Holds for an empty string, so both branches of reference test for emptiness before calling it.
bool allOf(std::string_view s, bool (*predicate)(char)) {
  for (const char c : s)
    if (!predicate(c)) return false;
  return true;
}
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Builds the expected result from the rules alone. It strips leading space characters (tabs are
// not skipped), takes at most one sign, and picks hexadecimal by prefix or decimal otherwise, so
// any other byte anywhere, trailing spaces included, gives nullopt.
std::optional<std::int32_t> reference(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }

  std::optional<std::string_view> hexDigits;
  // The two-character prefixes come first: "0x1F" starts with '0', not 'x', and would otherwise
  // reach the decimal branch and fail on the 'x'.
  if (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")
    hexDigits = s.substr(2);
  else if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X'))
    hexDigits = s.substr(1);

  if (hexDigits) {
    std::string_view digits = *hexDigits;
    if (digits.empty() || !allOf(digits, isHexDigit)) return std::nullopt;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    // "0xFFFFFFFF" passes and reads as -1, while "0x100000000" has nine significant digits and
    // fails.
    if (digits.size() > 8) return std::nullopt;
    std::uint32_t bits = 0;
    // Eight hexadecimal digits always fit in 32 unsigned bits, so this conversion cannot run out
    // of range.
    std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    // Negation is taken modulo 2^32: "-0x1" gives 0xFFFFFFFF, that is -1, and "-0x80000000" gives
    // 0x80000000, the 32-bit minimum.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }

  if (s.empty() || !allOf(s, isDecimalDigit)) return std::nullopt;
  std::int64_t magnitude = 0;
  // A digit string beyond the 64-bit range, such as twenty nines, makes from_chars report out of
  // range, so it fails and does not wrap.
  if (std::from_chars(s.data(), s.data() + s.size(), magnitude).ec != std::errc()) return std::nullopt;
  // The magnitude is never negative, since only digits reach from_chars, so negating it cannot
  // overflow in 64 bits.
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string shown(const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : "failure"; }

void expectParses(const std::string& text, std::int32_t expected, std::string_view origin) {
  const auto parsed = quorbel::parseInt32(text);
  if (parsed != expected)
    violated(escaped(text) + ", written back in " + std::string(origin) + ", reads as " + shown(parsed) +
             " instead of " + std::to_string(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> parsed = quorbel::parseInt32(text);
  const std::optional<std::int32_t> expected = reference(text);
  if (parsed != expected)
    violated(escaped(text) + " reads as " + shown(parsed) + ", the rules give " + shown(expected));

  // The extremes are among the defaults so that a default equal to a value the text could read as
  // must still match.
  for (const std::int32_t fallback :
       {15, 0, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    const std::int32_t got = quorbel::strToIntDef(text, fallback);
    if (got != parsed.value_or(fallback))
      violated(escaped(text) + " with default " + std::to_string(fallback) + " gives " + std::to_string(got) +
               " though it reads as " + shown(parsed));
  }

  if (parsed) {
    // Whatever was read can be written back, in decimal or in any of the hexadecimal forms.
    const std::int32_t v = *parsed;
    expectParses(std::to_string(v), v, "decimal");
    char hex[16];
    // The unsigned bits are printed in upper case without leading zeros, so -1 becomes "FFFFFFFF",
    // which reads back as -1 through the modulo rule.
    std::snprintf(hex, sizeof hex, "%X", static_cast<std::uint32_t>(v));
    // " +$" adds a leading space and an explicit plus sign in front of a hexadecimal prefix.
    for (const char* prefix : {"$", "x", "X", "0x", "0X", " +$"})
      expectParses(prefix + std::string(hex), v, "hexadecimal");
    // For the 32-bit minimum the negation wraps back to the minimum itself.
    const auto negated = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v));
    expectParses(" -0x" + std::string(hex), negated, "negated hexadecimal");
  }
  return 0;
}

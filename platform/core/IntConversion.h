#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorbel {

// Text to a 32-bit signed integer by the conversion rules the program's settings use:
// leading blanks skipped, one sign, then decimal digits in range, or up to eight
// hexadecimal digits after "$", "x"/"X" or "0x"/"0X" taken modulo 2^32; nothing may follow.
std::optional<std::int32_t> parseInt32(std::string_view text);
std::int32_t strToIntDef(std::string_view text, std::int32_t fallback);

}  // namespace quorbel

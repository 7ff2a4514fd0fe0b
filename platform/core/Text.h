#pragma once
#include <string>
#include <string_view>

namespace quorbel {

bool isValidUtf8(std::string_view bytes);
// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t codePoint);
// UTF-16LE bytes (without their byte-order mark) as UTF-8. Unpaired surrogates become U+FFFD;
// a last odd byte is dropped.
std::string utf16leToUtf8(std::string_view bytes);
// Every byte is a Windows-1252 character; the five bytes that code page leaves
// undefined map to the C1 control of the same number, as Windows does.
std::string windows1252ToUtf8(std::string_view bytes);
// Text that is plain ASCII or already valid UTF-8 is kept; anything else is taken as Windows-1252.
std::string toUtf8(std::string_view bytes);

// Equal when only the letters a to z and A to Z differ in case; every other byte must match as it
// is. Names of files, INI sections and keys, and columns are compared this way, whatever the
// locale the toolkit has set.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace quorbel

// The text helpers on arbitrary bytes. The validator is held against the table of
// well-formed byte sequences of the Unicode standard, the Windows-1252 conversion against
// glibc's own code page converter (with the five bytes that code page leaves undefined
// mapped to the C1 control of the same number), and toUtf8 must keep valid text as it is
// and never give anything but valid UTF-8. The UTF-16LE conversion must always give valid
// UTF-8, the same as glibc's converter wherever that one accepts the input.
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/Check.h"
#include "platform/core/Text.h"

namespace {

using quorbel::fuzz::escaped;
using quorbel::fuzz::violated;

bool in(std::uint8_t c, std::uint8_t low, std::uint8_t high) { return c >= low && c <= high; }

// The well-formed UTF-8 byte sequences, range by range, as the Unicode standard tabulates them.
bool wellFormed(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  while (i < n) {
    const std::uint8_t b0 = at(i);
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    std::size_t len;
    if (b0 <= 0x7F) {
      ++i;
      continue;
    } else if (in(b0, 0xC2, 0xDF)) {
      len = 2;
    } else if (b0 == 0xE0) {
      len = 3;
      low = 0xA0;
    } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
      len = 3;
    } else if (b0 == 0xED) {
      len = 3;
      high = 0x9F;
    } else if (b0 == 0xF0) {
      len = 4;
      low = 0x90;
    } else if (in(b0, 0xF1, 0xF3)) {
      len = 4;
    } else if (b0 == 0xF4) {
      len = 4;
      high = 0x8F;
    } else {
      return false;
    }
    if (n - i < len || !in(at(i + 1), low, high)) return false;
    for (std::size_t k = 2; k < len; ++k)
      if (!in(at(i + k), 0x80, 0xBF)) return false;
    i += len;
  }
  return true;
}

struct Windows1252Table {
  std::string utf8[256];

  Windows1252Table() {
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      std::perror("iconv_open(UTF-8, CP1252)");
      std::abort();
    }
    for (int b = 0; b < 256; ++b) {
      char source[1] = {static_cast<char>(b)};
      char out[8];
      char* inPtr = source;
      char* outPtr = out;
      std::size_t inLeft = 1, outLeft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) {
        utf8[b].assign(out, sizeof out - outLeft);
      } else if (errno == EILSEQ && b >= 0x80 && b <= 0x9F) {
        utf8[b] = {static_cast<char>(0xC2), static_cast<char>(b)};  // U+0080..U+009F
      } else {
        std::perror("iconv from CP1252");
        std::abort();
      }
    }
    iconv_close(cd);
  }
};

// glibc's reading of whole UTF-16LE units; nullopt where it refuses them (unpaired surrogates).
std::optional<std::string> glibcUtf16le(std::string_view bytes) {
  static const iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open(UTF-8, UTF-16LE)");
    std::abort();
  }
  std::string source(bytes.substr(0, bytes.size() / 2 * 2));
  std::string out(source.size() * 2 + 4, '\0');
  char* inPtr = source.data();
  char* outPtr = out.data();
  std::size_t inLeft = source.size(), outLeft = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Windows1252Table table;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const bool valid = quorbel::isValidUtf8(input);
  if (valid != wellFormed(input))
    violated(escaped(input) + (valid ? " is taken for UTF-8 but is not" : " is UTF-8 but is not taken for it"));

  const std::string converted = quorbel::windows1252ToUtf8(input);
  std::string expected;
  std::size_t ascii = 0;
  for (const char c : input) {
    expected += table.utf8[static_cast<std::uint8_t>(c)];
    if (static_cast<std::uint8_t>(c) < 0x80) ++ascii;
  }
  if (converted != expected)
    violated(escaped(input) + " as Windows-1252 gives " + escaped(converted) + " instead of " + escaped(expected));
  // Plain ASCII stays one byte; every other character takes two or three.
  const std::size_t others = size - ascii;
  if (converted.size() < ascii + 2 * others || converted.size() > ascii + 3 * others)
    violated(escaped(input) + " as Windows-1252 gives " + std::to_string(converted.size()) + " bytes");
  if (!wellFormed(converted) || !quorbel::isValidUtf8(converted))
    violated(escaped(input) + " as Windows-1252 gives ill-formed " + escaped(converted));

  const std::string text = quorbel::toUtf8(input);
  if (valid ? text != input : text != converted)
    violated("toUtf8(" + escaped(input) + ") gives " + escaped(text));
  if (!wellFormed(text)) violated("toUtf8(" + escaped(input) + ") gives ill-formed " + escaped(text));
  if (quorbel::toUtf8(text) != text) violated("toUtf8 changes its own result " + escaped(text));

  const std::string wide = quorbel::utf16leToUtf8(input);
  if (!wellFormed(wide)) violated(escaped(input) + " as UTF-16LE gives ill-formed " + escaped(wide));
  if (const auto glibc = glibcUtf16le(input); glibc && *glibc != wide)
    violated(escaped(input) + " as UTF-16LE gives " + escaped(wide) + " instead of " + escaped(*glibc));
  return 0;
}

/*
 * Unit tests for date serial numbers, the integer parser with a fallback, text encoding conversion
 * and the period rule of exception boxes. Each test feeds fixed inputs and compares exact results.
 * Only the clock test depends on its surroundings, and it sets the local zone through a LocalZone
 * object held for its whole body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "platform/core/DateTime.h"
#include "platform/core/IntConversion.h"
#include "platform/core/Text.h"
#include "platform/ui/DefaultHandler.h"
#include "support/LocalZone.h"

using namespace quorbel;

TEST(DateTime, DayZeroAndKnownDates) {
  // Serial 0 is the base day. Days count from it in whole numbers and the time of day is the
  // fraction, so noon adds 0.5.
  EXPECT_DOUBLE_EQ(encodeDateTime({1899, 12, 30}), 0.0);
  EXPECT_DOUBLE_EQ(encodeDateTime({1900, 1, 1}), 2.0);
  EXPECT_DOUBLE_EQ(encodeDateTime({2026, 12, 14, 12, 0, 0, 0}), 46370.5);
  // A fraction of 0.75 is three quarters of 24 hours, so it decodes to 18:00 on day 46370.
  const DateTimeParts p = decodeDateTime(46370.75);
  EXPECT_EQ(p.year, 2026);
  EXPECT_EQ(p.month, 12);
  EXPECT_EQ(p.day, 14);
  EXPECT_EQ(p.hour, 18);
  EXPECT_EQ(p.minute, 0);
}

TEST(DateTime, RoundTripsThroughLeapDaysAndBeforeDayZero) {
  // The cases are a leap day, the day after a leap February, a time before day zero with a
  // negative serial, and both far ends of the year range. Milliseconds are not compared, so
  // rounding below one second still passes.
  const DateTimeParts cases[] = {{2024, 2, 29, 23, 59, 59, 0}, {2000, 3, 1, 0, 0, 1, 0}, {1899, 12, 29, 6, 0, 0, 0},
                                 {1000, 1, 1, 12, 30, 0, 0},   {9999, 12, 31, 23, 59, 59, 999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    const DateTimeParts back = decodeDateTime(encodeDateTime(c));
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(back.hour, c.hour);
    EXPECT_EQ(back.minute, c.minute);
    EXPECT_EQ(back.second, c.second);
  }
}

TEST(DateTime, LogAndPeriodTexts) {
  // The 900 ms do not carry the minute up: the log stamp truncates to 09:05 and puts the day
  // first, while the period bounds put the month first and are quoted.
  const TDateTime t = encodeDateTime({2026, 3, 7, 9, 5, 59, 900});
  EXPECT_EQ(formatLogTimestamp(t), "07/03/2026 09:05");
  // Only the date enters the bounds, whatever the time of day.
  EXPECT_EQ(formatPeriodStart(t), "'03/07/2026 00:00:00'");
  EXPECT_EQ(formatPeriodEnd(t), "'03/07/2026 23:59:59'");
  EXPECT_EQ(formatPeriodStart(encodeDateTime({2026, 3, 7, 23, 59, 59, 999})), "'03/07/2026 00:00:00'");
  // Serial 0 still formats as the base day, so zero is treated as a real date, not as an empty
  // value.
  EXPECT_EQ(formatPeriodEnd(0.0), "'12/30/1899 23:59:59'");
  EXPECT_EQ(formatPeriodStart(0.0), "'12/30/1899 00:00:00'");
}

TEST(DateTime, NowIsTheLocalClock) {
  const LocalZone zone(LocalZone::kMinus3);
  // Reading the system clock before and after now() brackets it. The upper bound adds one second
  // because time_t holds whole seconds only.
  const std::time_t before = std::time(nullptr);
  const TDateTime local = now();
  const std::time_t after = std::time(nullptr);
  // Day 25569 is 1 January 1970; the zone's wall clock is three hours behind UTC.
  const auto wallClockDay = [](std::time_t t) {
    // Seconds since the epoch are shifted by the zone offset and divided by 86400 to give days.
    // Minus three hours is minus 0.125 day.
    return 25569.0 + static_cast<double>(t + LocalZone::kMinus3Offset) / 86400.0;
  };
  EXPECT_GE(local, wallClockDay(before));
  EXPECT_LT(local, wallClockDay(after + 1));
}

struct IntCase {
  const char* text;
  std::int32_t expected;
};

TEST(IntConversion, DeadlineRules) {
  // Leading spaces are skipped, but a leading tab, any trailing or inner junk, a bare prefix and a
  // value past 32 bits all give the default 15. The hex prefixes 0x, $ and x are accepted in
  // either case. A hex value of up to 32 bits wraps into the signed range, so 0xFFFFFFFF reads as
  // -1.
  const IntCase cases[] = {
      {"20", 20},          {"   20", 20},        {"-5", -5},          {"+7", 7},          {"0x1E", 30},
      {"0X1e", 30},        {"$1E", 30},         {"x1E", 30},         {"X1e", 30},        {"0xFFFFFFFF", -1},
      {"$7FFFFFFF", 2147483647},                {"2147483647", 2147483647},             {"-2147483648", -2147483647 - 1},
      {"", 15},            {"abc", 15},         {"20 dias", 15},     {"2147483648", 15}, {"0x", 15},
      {"$", 15},           {"-", 15},           {"0x1FFFFFFFF", 15}, {"1.5", 15},        {"20 ", 15},
      {"0x000000001", 1},  {"-0x1", -1},        {"007", 7},          {"\t20", 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strToIntDef(c.text, 15), c.expected);
  }
}

TEST(Text, Utf8IsKeptAndWindows1252IsConverted) {
  EXPECT_EQ(toUtf8("plain"), "plain");
  EXPECT_EQ(toUtf8("S\xC3\xA3o Paulo"), "S\xC3\xA3o Paulo");
  // Text that is not valid UTF-8 is converted as Windows-1252 as a whole. A byte with no
  // Windows-1252 character, as in the next case, keeps its own value as the code point.
  EXPECT_EQ(toUtf8("S\xE3o Paulo"), "S\xC3\xA3o Paulo");
  EXPECT_EQ(toUtf8("\x80 \x9F \x81"), "\xE2\x82\xAC \xC5\xB8 \xC2\x81");
  // Overlong forms and surrogates are not UTF-8, so they are taken as Windows-1252.
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));
  // A truncated multi-byte sequence is rejected as well, while the complete four-byte sequence on
  // the next line is accepted.
  EXPECT_FALSE(isValidUtf8("\xE2\x82"));
  EXPECT_TRUE(isValidUtf8("\xF0\x9F\x98\x80"));

  using namespace std::string_literals;
  // UTF-16LE: a pair of surrogates is one character; a lone one, and a last odd byte, are not text.
  EXPECT_EQ(utf16leToUtf8("S\0\xE3\0o\0"s), "S\xC3\xA3o");
  EXPECT_EQ(utf16leToUtf8("\xAC\x20\x3D\xD8\x00\xDE"s), "\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Each unpaired surrogate, whether leading or trailing, becomes one replacement character, and
  // the text around it is kept.
  EXPECT_EQ(utf16leToUtf8("\x00\xDEx\0\x3D\xD8"s), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  // The odd last byte is dropped, not replaced.
  EXPECT_EQ(utf16leToUtf8("a\0b"s), "a");
}

TEST(DefaultHandler, PeriodRule) {
  // In these cases only text ending in a letter gains a period. A closing parenthesis, a blank or
  // an existing period leaves the text as it is, and empty text stays empty.
  EXPECT_EQ(ui::exceptionBoxText("Field 'nr_01' not found"), "Field 'nr_01' not found.");
  EXPECT_EQ(ui::exceptionBoxText("Falha ao preparar a sentença"), "Falha ao preparar a sentença.");
  EXPECT_EQ(ui::exceptionBoxText("Done."), "Done.");
  EXPECT_EQ(ui::exceptionBoxText("Lost connection (error 2013)"), "Lost connection (error 2013)");
  EXPECT_EQ(ui::exceptionBoxText("ends with a blank "), "ends with a blank ");
  EXPECT_EQ(ui::exceptionBoxText(""), "");
  EXPECT_EQ(ui::exceptionBoxText("Conexão"), "Conexão.");
}

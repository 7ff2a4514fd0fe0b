/*
 * Converts between calendar parts and TDateTime, a day count from day zero plus a fraction of a
 * day, and formats values for the log and for quoted period bounds. daysFromCivil and
 * civilFromDays count days from 1970-01-01, and kDayZero shifts that count onto the program's day
 * zero. now and every formatter go through encodeDateTime or decodeDateTime, so a change to their
 * rounding shows in all of them.
 */
#include "platform/core/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace quorbel {
namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March so the leap day falls last, which moves January and February
  // into the year before. An era is 400 years, 146097 days, and the division rounds negative years
  // down.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of daysFromCivil: the day count is split into 400-year eras, then a year of the era
// and a day of a March-based year. Month indices 10 and 11 map back to January and February of the
// following year.
void civilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(y + (m <= 2));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

// This offset is negative because day zero lies before 1970; subtracting it makes 30 December 1899
// count as day 0.
const long long kDayZero = daysFromCivil(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;

std::string twoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string fourDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

std::string monthDayYear(TDateTime value) {
  const DateTimeParts p = decodeDateTime(value);
  return twoDigits(p.month) + "/" + twoDigits(p.day) + "/" + fourDigits(p.year);
}

}  // namespace

// Example: 29 December 1899 at 12:00 has days = -1 and a fraction of 0.5 day, so the result is
// -1.5. decodeDateTime reads that back as the same day and hour.
TDateTime encodeDateTime(const DateTimeParts& p) {
  const double days = static_cast<double>(
      daysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) - kDayZero);
  const double fraction =
      ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  // Before day zero the fraction still counts forward from midnight, so it is subtracted.
  return days >= 0 ? days + fraction / kMsPerDay : days - fraction / kMsPerDay;
}

DateTimeParts decodeDateTime(TDateTime value) {
  DateTimeParts p;
  // NaN and infinities give the default parts, which are day zero at midnight.
  if (!std::isfinite(value)) return p;
  const double whole = std::trunc(value);
  // The fraction is taken by its size, so -1.5 still reads as 12:00 on day -1.
  long long ms = std::llround(std::fabs(value - whole) * kMsPerDay);
  // Example: 1.9999999999 rounds to 86400000 ms, so it is read as day 2 at 00:00.
  long long days = static_cast<long long>(whole);
  if (ms >= static_cast<long long>(kMsPerDay)) {  // rounding reached the next midnight
    ms -= static_cast<long long>(kMsPerDay);
    days += value >= 0 ? 1 : -1;
  }
  civilFromDays(days + kDayZero, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

TDateTime now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm local{};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  DateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec;
  // Milliseconds are cut from the microseconds, not rounded.
  p.millisecond = static_cast<int>(tv.tv_usec / 1000);
  return encodeDateTime(p);
}

std::string formatLogTimestamp(TDateTime value) {
  // Minutes are cut, not rounded: 10:59:59.9 is still 10:59.
  const DateTimeParts p = decodeDateTime(value);
  return twoDigits(p.day) + "/" + twoDigits(p.month) + "/" + fourDigits(p.year) + " " +
         twoDigits(p.hour) + ":" + twoDigits(p.minute);
}

// Example: day zero gives '12/30/1899 00:00:00', and formatPeriodEnd gives the same date with
// 23:59:59.
std::string formatPeriodStart(TDateTime value) {
  return "'" + monthDayYear(value) + " 00:00:00'";
}

std::string formatPeriodEnd(TDateTime value) {
  return "'" + monthDayYear(value) + " 23:59:59'";
}

}  // namespace quorbel

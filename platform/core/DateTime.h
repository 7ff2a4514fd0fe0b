#pragma once
#include <string>

namespace quorbel {

// A date-time as the program computes with it: whole days since 30 December 1899
// plus the time of day as a fraction. Day zero is what a NULL date reads as.
using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

TDateTime encodeDateTime(const DateTimeParts& parts);
// Negative values keep the convention of the day count: the whole part is the day,
// the magnitude of the fraction the time of day.
DateTimeParts decodeDateTime(TDateTime value);

// The local clock.
TDateTime now();

// "dd/mm/yyyy hh:mm", as the log shows dates.
std::string formatLogTimestamp(TDateTime value);
// "'mm/dd/yyyy 00:00:00'" and "'mm/dd/yyyy 23:59:59'": month first, quoted, date only.
std::string formatPeriodStart(TDateTime value);
std::string formatPeriodEnd(TDateTime value);

}  // namespace quorbel

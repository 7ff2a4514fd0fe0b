#pragma once
#include <ctime>
#include <optional>
#include <string>

// The process's local time zone for the life of the object: TZ is set and tzset called, and
// both are undone afterwards. The test programs otherwise run in UTC, where a clock read in UTC
// by mistake cannot be told from the local one.
class LocalZone {
 public:
  // A zone three hours behind UTC all year (no daylight saving time).
  static constexpr const char* kMinus3 = "<-03>3";
  static constexpr long kMinus3Offset = -3 * 3600;

  explicit LocalZone(const char* tz);
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;
  ~LocalZone();

 private:
  std::optional<std::string> previous_;
};

// The wall-clock text, by strftime's format, of the instant t in a zone offsetSeconds ahead of
// UTC, worked out from UTC alone (not through the local-time functions under test).
std::string wallClock(std::time_t t, long offsetSeconds, const char* format);

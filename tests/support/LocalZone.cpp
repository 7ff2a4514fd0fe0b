/*
 * Sets TZ for the guard's lifetime, then restores the previous value or its absence. tzset makes
 * the C library read TZ again.
 */
#include "support/LocalZone.h"

#include <cstdlib>

LocalZone::LocalZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) previous_ = old;
  setenv("TZ", tz, 1);
  tzset();
}

LocalZone::~LocalZone() {
  if (previous_)
    setenv("TZ", previous_->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

std::string wallClock(std::time_t t, long offsetSeconds, const char* format) {
  const std::time_t shifted = t + offsetSeconds;
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  char text[64];
  // strftime returns 0 on overflow, which gives an empty string.
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

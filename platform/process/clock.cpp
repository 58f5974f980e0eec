/*
 * Gives the local wall-clock time, unless another source is set.
 */
#include "platform/process/clock.h"

#include <sys/time.h>

#include <ctime>

namespace {
ClockReading (*clockSource)() = nullptr;
}

void SetClockSource(ClockReading (*source)()) { clockSource = source; }

ClockReading ReadClock() {
  if (clockSource) return clockSource();
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  // Hundredths are cut, not rounded: 129999 microseconds give 12 and 999999 give 99, so 100 is
  // never reached.
  return ClockReading{static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                      static_cast<uint16_t>(local.tm_sec), static_cast<uint16_t>(now.tv_usec / 10000)};
}

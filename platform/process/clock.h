#pragma once
// The system clock, read as the time lines of a job show it.
#include <cstdint>

struct ClockReading {
  uint16_t hour = 0;  // 0 to 23
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t hundredths = 0;
};

ClockReading ReadClock();

// Tests: a fixed source of readings instead of the system clock (nullptr: the system clock).
void SetClockSource(ClockReading (*source)());

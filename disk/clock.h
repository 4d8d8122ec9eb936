// The local wall clock, injected so that time stamps written to disk are testable.
#pragma once

#include <cstdint>
#include <functional>

namespace quorvex {

struct LocalTime {
  int year = 1980;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

using Clock = std::function<LocalTime()>;

// FAT time stamps hold the years 1980 to 2107. A clock outside them is stored as the
// nearest stamp there is (1980-01-01 00:00:00, 2107-12-31 23:59:58), never wrapped into
// another year.
LocalTime ClampToFatStamp(const LocalTime& time);
// A directory entry's time (hours, minutes, two-second units) and date fields.
std::uint16_t FatStampTime(const LocalTime& time);
std::uint16_t FatStampDate(const LocalTime& time);

// The host's local time.
LocalTime ReadLocalClock();

// A clock that always answers the same time.
inline Clock FixedClock(LocalTime time) {
  return [time] { return time; };
}

}  // namespace quorvex

// The local wall clock, injected so that time stamps written to disk are testable.
#pragma once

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

// The host's local time.
LocalTime ReadLocalClock();

// A clock that always answers the same time.
inline Clock FixedClock(LocalTime time) {
  return [time] { return time; };
}

}  // namespace quorvex

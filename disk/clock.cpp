/*
 * Packs a calendar time into the two 16-bit FAT fields, clamping it first so that the year fits
 * its bits, and reads the host's local time under a lock.
 */
#include "disk/clock.h"

#include <ctime>
#include <mutex>

namespace quorvex {

LocalTime ClampToFatStamp(const LocalTime& time) {
  if (time.year < 1980) return {1980, 1, 1, 0, 0, 0};
  if (time.year > 2107) return {2107, 12, 31, 23, 59, 58};
  return time;
}

std::uint16_t FatStampTime(const LocalTime& time) {
  const LocalTime stamp = ClampToFatStamp(time);
  // 23:59:58 packs as 47104 + 1888 + 29 = 49021; an odd second rounds down.
  return static_cast<std::uint16_t>(stamp.hour * 2048 + stamp.minute * 32 + stamp.second / 2);
}

std::uint16_t FatStampDate(const LocalTime& time) {
  const LocalTime stamp = ClampToFatStamp(time);
  return static_cast<std::uint16_t>((stamp.year - 1980) * 512 + stamp.month * 32 + stamp.day);
}

LocalTime ReadLocalClock() {
  static std::mutex mutex;  // std::localtime shares one result buffer
  const std::time_t now = std::time(nullptr);
  std::lock_guard lock(mutex);
  const std::tm* parts = std::localtime(&now);
  // A failed conversion yields the struct's defaults, 1980-01-01 00:00:00.
  if (parts == nullptr) return {};
  return {parts->tm_year + 1900, parts->tm_mon + 1, parts->tm_mday,
          parts->tm_hour, parts->tm_min, parts->tm_sec};
}

}  // namespace quorvex

#include "disk/clock.h"

#include <ctime>
#include <mutex>

namespace quorvex {

LocalTime ReadLocalClock() {
  static std::mutex mutex;  // std::localtime shares one result buffer
  const std::time_t now = std::time(nullptr);
  std::lock_guard lock(mutex);
  const std::tm* parts = std::localtime(&now);
  if (parts == nullptr) return {};
  return {parts->tm_year + 1900, parts->tm_mon + 1, parts->tm_mday,
          parts->tm_hour, parts->tm_min, parts->tm_sec};
}

}  // namespace quorvex

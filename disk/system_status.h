// What a platform step that either works or fails did: done, or failed with the system's
// code (errno values), carried back to the one who asked instead of left in a global.
#pragma once

namespace quorvex {

class [[nodiscard]] SystemStatus {
 public:
  constexpr SystemStatus() noexcept = default;
  static constexpr SystemStatus Done() noexcept { return {}; }
  // A code of 0 would read as success, so it is kept as the generic I/O error.
  static constexpr SystemStatus Failed(int code) noexcept { return SystemStatus(code != 0 ? code : kGenericError); }

  constexpr bool Ok() const noexcept { return code_ == 0; }
  constexpr explicit operator bool() const noexcept { return Ok(); }
  constexpr int Code() const noexcept { return code_; }

 private:
  // EIO on every platform this builds for.
  static constexpr int kGenericError = 5;
  constexpr explicit SystemStatus(int code) noexcept : code_(code) {}
  int code_ = 0;
};

}  // namespace quorvex

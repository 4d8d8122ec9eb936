// The running light of the enhanced page: eight lamps side by side that blink while a block
// job or a switch of the block service runs. Every tick fills all lamps with one colour and
// outlines the next one, so the outline walks from left to right and starts over.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvex {

inline constexpr int kLampCount = 8;
inline constexpr int kFirstLampControl = 1048;  // lamps 1048 to 1055, left to right
inline constexpr std::chrono::milliseconds kLampPeriod{500};
inline constexpr int kLampOutlineWidth = 3;

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kLampFill{200, 50, 50};
inline constexpr Rgb kLampOutline{0, 255, 0};

// One tick's picture: every lamp filled, one of them outlined.
struct LampFrame {
  std::array<Rgb, kLampCount> fill{};
  int outlined = 0;  // 0 to 7
  bool operator==(const LampFrame&) const = default;
};

// What keeps the lamps lit. The two can overlap (a switch started while a job runs), and
// the lamps stay lit until both have ended.
enum class LampUser : std::uint8_t { Job = 1, Service = 2 };

class ProgressLamp {
 public:
  // True when this start lights the lamps (nothing kept them lit before).
  bool Start(LampUser user);
  // True when this stop puts the lamps out (nothing keeps them lit any more).
  bool Stop(LampUser user);
  bool Lit() const { return users_ != 0; }

  // The frame of the next tick. The position survives Stop, so a second job goes on where
  // the first one left the outline.
  LampFrame NextFrame();
  int Position() const { return position_; }

 private:
  std::uint8_t users_ = 0;
  int position_ = 0;  // the lamp outlined by the next frame
};

// One lamp's client area of `width` x `height` pixels, row by row from the top-left corner:
// the fill, and when `outlined` a solid border `kLampOutlineWidth` pixels wide along the
// four edges (cut to the area on lamps smaller than the border).
std::vector<Rgb> RenderLamp(int width, int height, Rgb fill, bool outlined);

}  // namespace quorvex

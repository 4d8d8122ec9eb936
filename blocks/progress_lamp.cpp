/*
 * Lights one lamp row for several users, each a bit in a shared mask, and draws it frame by frame.
 */
#include "blocks/progress_lamp.h"

#include <algorithm>

namespace quorvex {

bool ProgressLamp::Start(LampUser user) {
  const bool wasLit = Lit();
  users_ |= static_cast<std::uint8_t>(user);
  return !wasLit;
}

// True only when the last user leaves; stopping twice changes nothing.
bool ProgressLamp::Stop(LampUser user) {
  const bool wasLit = Lit();
  users_ &= static_cast<std::uint8_t>(~static_cast<std::uint8_t>(user));
  return wasLit && !Lit();
}

LampFrame ProgressLamp::NextFrame() {
  // The increment below can leave the position one past the last lamp, so it wraps here before
  // use.
  if (position_ > kLampCount - 1) position_ = 0;
  LampFrame frame;
  frame.fill.fill(kLampFill);
  frame.outlined = position_;
  ++position_;
  return frame;
}

std::vector<Rgb> RenderLamp(int width, int height, Rgb fill, bool outlined) {
  // A negative size cast to size_t would become huge; clamped, it gives an empty picture.
  width = std::max(width, 0);
  height = std::max(height, 0);
  std::vector<Rgb> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  if (!outlined) return pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool edge = x < kLampOutlineWidth || y < kLampOutlineWidth || x >= width - kLampOutlineWidth ||
                        y >= height - kLampOutlineWidth;
      if (edge) pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = kLampOutline;
    }
  }
  return pixels;
}

}  // namespace quorvex

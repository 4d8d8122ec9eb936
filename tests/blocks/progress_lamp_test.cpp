// The running light: which lamp each tick outlines, who keeps it lit, and the pixels of
// one lamp.
#include "blocks/progress_lamp.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace {

// Steps one ProgressLamp through starts, frames and stops, and checks RenderLamp apart from it,
// since that works from size, fill and outline flag alone. The lamp keeps two things between
// calls: the outline's position and which users hold it lit. Ten frames from a fresh lamp end on
// 1, so the first frame after Stop and Start must be 2, not 0.
TEST(ProgressLampTest, TheOutlineWalksRightAndWrapsAndAJobGoesOnWhereTheLastStopped) {
  ProgressLamp lamp;
  EXPECT_TRUE(lamp.Start(LampUser::Job));
  std::string walked;
  for (int tick = 0; tick < 10; ++tick) {
    const LampFrame frame = lamp.NextFrame();
    walked += std::to_string(frame.outlined);
    for (const Rgb& fill : frame.fill) EXPECT_EQ(fill, (Rgb{200, 50, 50}));
  }
  EXPECT_EQ(walked, "0123456701");
  EXPECT_TRUE(lamp.Stop(LampUser::Job));
  EXPECT_TRUE(lamp.Start(LampUser::Job));
  EXPECT_EQ(lamp.NextFrame().outlined, 2);
}

TEST(ProgressLampTest, StaysLitUntilTheJobAndTheSwitchHaveBothEnded) {
  struct Step {
    bool start;
    LampUser user;
    bool changes;  // lights or puts out the lamps
    bool lit;
  };
  // The steps share one lamp, so their order matters. The repeated Service stop must not release
  // Job's hold: a bare count of starts would reach zero there and put the lamps out.
  const Step steps[] = {
      {true, LampUser::Service, true, true},  {true, LampUser::Job, false, true},
      {false, LampUser::Service, false, true}, {false, LampUser::Service, false, true},
      {false, LampUser::Job, true, false},    {false, LampUser::Job, false, false},
  };
  ProgressLamp lamp;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    EXPECT_EQ(step.start ? lamp.Start(step.user) : lamp.Stop(step.user), step.changes);
    EXPECT_EQ(lamp.Lit(), step.lit);
  }
}

TEST(ProgressLampTest, ALampIsFilledAndOutlinedThreePixelsWide) {
  const Rgb fill{200, 50, 50};
  const Rgb green{0, 255, 0};
  constexpr int kWidth = 12;
  constexpr int kHeight = 9;
  const std::vector<Rgb> outlined = RenderLamp(kWidth, kHeight, fill, true);
  // Stops here on a wrong size, because the loops below index the vector unchecked.
  ASSERT_EQ(outlined.size(), std::size_t{kWidth * kHeight});
  for (int y = 0; y < kHeight; ++y) {
    std::string row;
    for (int x = 0; x < kWidth; ++x) {
      // Pixels run row by row: x 3, y 1 is index 15.
      const Rgb pixel = outlined[static_cast<std::size_t>(y * kWidth + x)];
      row += pixel == green ? 'G' : pixel == fill ? 'r' : '?';
    }
    // With height 9, rows 0 to 2 and 6 to 8 are border.
    const bool edgeRow = y < 3 || y >= kHeight - 3;
    EXPECT_EQ(row, edgeRow ? "GGGGGGGGGGGG" : "GGGrrrrrrGGG") << "row " << y;
  }
  for (const Rgb& pixel : RenderLamp(kWidth, kHeight, fill, false)) EXPECT_EQ(pixel, fill);
  // A lamp no wider than two borders is all border.
  for (const Rgb& pixel : RenderLamp(5, 4, fill, true)) EXPECT_EQ(pixel, green);
  EXPECT_TRUE(RenderLamp(0, 7, fill, true).empty());
}

}  // namespace
}  // namespace quorvex

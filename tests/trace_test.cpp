/*
 * Checks the text of trace lines and of system errors by catching what the trace functions emit.
 * The sink and the error text provider outlast a single call, so tests that change them put them
 * back.
 */
#include "disk/trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvex {
namespace {

std::vector<std::string> Capture(const std::function<void()>& action) {
  std::vector<std::string> lines;
  ScopedTraceCapture capture([&lines](std::string_view line) { lines.emplace_back(line); });
  action();
  return lines;
}

TEST(DebugTraceTest, FormatsWithoutAddingLineEnd) {
  const auto lines = Capture([] { DebugTrace("StartingOffset:%d", 2048); });
  EXPECT_EQ(lines, std::vector<std::string>{"StartingOffset:2048"});
}

TEST(DebugTraceTest, CutsLinesThatDoNotFitTo510CharactersAndLineFeed) {
  // 511 characters is the longest line that passes whole. A longer one also comes out at 511: 510
  // of its own and a line feed.
  const std::string fits(511, 'a');
  const std::string tooLong(600, 'b');
  const auto lines = Capture([&] {
    DebugTrace("%s", fits.c_str());
    DebugTrace("%s", tooLong.c_str());
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fits);
  EXPECT_EQ(lines[1], std::string(510, 'b') + "\n");
}

TEST(TraceLastErrorTest, NamesCodeInHexAndText) {
  SetLastSystemError(EIO);
  const auto lines = Capture([] { TraceLastError("ReadFile"); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ReadFile:Last Err(5)" + SystemErrorText(EIO));
  // The code in hexadecimal, whatever number the C library gives it.
  SetLastSystemError(ENAMETOOLONG);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "WriteDBR:Last Err(%x)", static_cast<unsigned>(ENAMETOOLONG));
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the system's wording open.
  EXPECT_EQ(Capture([] { TraceLastError("WriteDBR"); })[0].rfind(prefix, 0), 0u);
}

TEST(TraceLastErrorTest, ErrorTextIsAtMost100Characters) {
  SetErrorTextProvider([](int) { return std::string(300, 'x'); });
  EXPECT_EQ(SystemErrorText(1).size(), 100u);
  SetErrorTextProvider({});
}

TEST(TraceSinkTest, WithoutSinkLinesAreDiscarded) {
  const TraceSink previous = SetTraceSink({});
  // Nothing can be compared here; the test passes when the call returns with no sink set.
  DebugTrace("nobody listens");
  SetTraceSink(previous);
}

}  // namespace
}  // namespace quorvex

// quorvex-cli view against a loop device standing in for a stick.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/linux/loop_fixture.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// The command line program sits in the build directory, above the test programs.
std::filesystem::path CliProgram() {
  std::error_code error;
  // For a test at build/tests/x this gives build/quorvex-cli. If the link cannot be read, the path
  // is just the bare file name, and the tests' exists check decides whether to skip.
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "quorvex-cli";
}

// Splits each line at its first '=', so "a=b=c" gives "a" the value "b=c". Lines without '=' are
// dropped and a repeated key keeps its last value. Looking up a missing key with [] gives an empty
// string, so an absent value shows up as a failed comparison.
std::map<std::string, std::string> Values(const std::string& output) {
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// The steps build on each other: the view switched on first is the one moved, held and switched
// off later, so their order matters.
TEST(LinuxViewCommandTest, SwitchesMovesAndReportsTheView) {
  QUORVEX_REQUIRE_LOOP_DEVICES();
  const std::string cli = CliProgram().string();
  if (!std::filesystem::exists(cli)) GTEST_SKIP() << cli << " is not built";
  testing::ScratchDirectory scratch;
  // 131072 sectors of 512 bytes make a 64 MiB stick.
  testing::WriteStampedImage(scratch.File("stick.img"), 131072);
  std::string why;
  // Declared after `scratch`, so it is destroyed first and the loop device is detached before the
  // image's folder goes.
  const auto stick = testing::TestLoopDevice::Attach(scratch.File("stick.img"), why);
  ASSERT_TRUE(stick) << why;
  const auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {cli, "view", stick->Node()});
    return testing::RunCommand(arguments);
  };

  auto on = run({"on", "--type", "1.44M"});
  ASSERT_EQ(on.exitCode, 0) << on.output;
  auto values = Values(on.output);
  EXPECT_EQ(values["state"], "on");
  EXPECT_EQ(values["block"], "0");
  EXPECT_EQ(values["blocks"], "42");
  // The view is a loop device of its own, separate from the stick's node; the exclusive open below
  // needs its path.
  const std::string node = values["view"];
  ASSERT_TRUE(node.starts_with("/dev/loop")) << on.output;

  // 41 is the last of the 42 blocks, which count from 0.
  auto selected = run({"select", "41"});
  ASSERT_EQ(selected.exitCode, 0) << selected.output;
  EXPECT_EQ(Values(selected.output)["block"], "41");
  EXPECT_EQ(Values(run({"status"}).output)["block"], "41") << "the kernel keeps the block between runs";

  // 42 is the first number out of range. The refusal exits with 1, while the missing argument
  // below is a usage error and exits with 2.
  const auto past = run({"select", "42"});
  EXPECT_EQ(past.exitCode, 1);
  EXPECT_NE(past.output.find("past the end"), std::string::npos) << past.output;
  EXPECT_EQ(run({"select"}).exitCode, 2) << "select needs a block";
  {
    // On a block device, O_EXCL without O_CREAT claims the device exclusively, as a mount does,
    // which stands in for a mounted view. The enclosing braces release it before the view is
    // switched off.
    const UniqueFd hold(::open(node.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
    ASSERT_TRUE(hold);
    const auto held = run({"select", "2"});
    EXPECT_EQ(held.exitCode, 1);
    EXPECT_NE(held.output.find("mounted or held"), std::string::npos) << held.output;
  }

  const auto off = run({"off"});
  ASSERT_EQ(off.exitCode, 0) << off.output;
  EXPECT_EQ(Values(off.output)["state"], "off");
  EXPECT_EQ(Values(run({"status"}).output)["state"], "off");
  EXPECT_EQ(run({"select", "1"}).exitCode, 1) << "no view to move";
}

// A stick of the emulator drive's own layout: the view finds it unasked and moves by its
// 3200-sector slots from sector 0, so that the loop device shows floppy 17 from its start.
TEST(LinuxViewCommandTest, TheViewOfAThousandFloppyStickMovesBySlots) {
  QUORVEX_REQUIRE_LOOP_DEVICES();
  const std::string cli = CliProgram().string();
  if (!std::filesystem::exists(cli)) GTEST_SKIP() << cli << " is not built";
  constexpr std::uint64_t kSlot = 3200;
  testing::ScratchDirectory scratch;
  const std::string image = scratch.File("stick.img").string();
  // The program makes this image itself, because the view has to recognise the layout from the
  // stick's contents. 30 slots of 3200 sectors come to 49,152,000 bytes.
  const auto made = testing::RunCommand(
      {cli, "blocks", "make", image, "--layout", "1000", "--count", "30", "--size", std::to_string(30 * kSlot * 512)});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string why;
  const auto stick = testing::TestLoopDevice::Attach(image, why);
  ASSERT_TRUE(stick) << why;
  const auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {cli, "view", stick->Node()});
    return testing::RunCommand(arguments);
  };
  // Reads whichever 512-byte sector is asked for, from a device node or an image file alike. The
  // file is opened anew on each call, and a failed read leaves zeros in the buffer.
  const auto firstSector = [](const std::string& path, std::uint64_t sector) {
    std::vector<char> bytes(512);
    std::ifstream input(path, std::ios::binary);
    input.seekg(static_cast<std::streamoff>(sector * 512));
    input.read(bytes.data(), 512);
    return bytes;
  };

  // No --type or --layout is given, so the stride and first sector below come from detection.
  const auto on = run({"on"});
  ASSERT_EQ(on.exitCode, 0) << on.output;
  auto values = Values(on.output);
  EXPECT_EQ(values["stride"], "3200");
  EXPECT_EQ(values["first_sector"], "0");
  EXPECT_EQ(values["blocks"], "30");
  const std::string node = values["view"];
  ASSERT_TRUE(node.starts_with("/dev/loop")) << on.output;

  const auto selected = run({"select", "17"});
  ASSERT_EQ(selected.exitCode, 0) << selected.output;
  EXPECT_EQ(Values(selected.output)["block"], "17");
  // Slot 17 starts at image sector 54400. The next check compares view sector 19 with image sector
  // 54419, so an offset that held only for the first sector would show.
  EXPECT_EQ(firstSector(node, 0), firstSector(image, 17 * kSlot)) << "the view starts at 17 x 3200";
  EXPECT_EQ(firstSector(node, 19), firstSector(image, 17 * kSlot + 19));
  // On a standard 1.44M floppy, sector 19 is where the root directory starts, after the boot
  // sector and two FATs of 9 sectors. Checking the text itself also rules out two equal but blank
  // sectors.
  EXPECT_EQ(std::string(firstSector(node, 19).data(), 7), "FLPPY17");
  // Opened at the end, so tellg gives the size: 3200 x 512 = 1,638,400 bytes, more than the
  // 1,474,560 of the floppy itself.
  std::ifstream view(node, std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<std::uint64_t>(view.tellg()), kSlot * 512) << "one slot long";
  const auto past = run({"select", "30"});
  EXPECT_EQ(past.exitCode, 1);
  EXPECT_NE(past.output.find("past the end"), std::string::npos) << past.output;
  EXPECT_EQ(run({"off"}).exitCode, 0);

  // Slot 1 damaged: the 100-floppy layout fits as well, but holds one floppy to the drive
  // layout's 29, and the view keeps to the slots and says the other fits.
  {
    // Clears the first sector of slot 1, at byte 1,638,400, in the image file behind the loop
    // device. The view is already off, so the next "on" has to detect the layout again.
    const int fd = ::open(image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<char> zeros(512, 0);
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(kSlot * 512)), 512);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  const auto again = run({"on"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(Values(again.output)["stride"], "3200");
  // The match starts at the colon, leaving out whatever precedes it on the line, and runs through
  // the newline, so the hint must end there.
  EXPECT_NE(again.output.find(": reading the 1000-floppy layout; the 100-floppy layout of 1.44M blocks also fits "
                              "(--layout 100)\n"),
            std::string::npos)
      << again.output;
  EXPECT_EQ(run({"off"}).exitCode, 0);
}

}  // namespace
}  // namespace quorvex

// When the program runs itself again through pkexec, and with what command.
#include <gtest/gtest.h>

#include "gui/qt/privilege.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

// The starting facts meet every condition for asking, and each case after the first spoils one of
// them, so a failure points at a single condition. The second half checks how the arguments are
// carried over.
TEST(ElevationTest, OnlyTheInstalledProgramOfANormalUserAsksForRoot) {
  testing::ScratchDirectory scratch;
  const std::string installed = scratch.File("quorvex").string();
  const std::string other = scratch.File("build-quorvex").string();
  testing::WriteWholeFile(installed, {1});
  testing::WriteWholeFile(other, {2});
  gui::ElevationFacts user;
  user.program = installed;
  user.installedProgram = installed;
  user.policyInstalled = true;
  user.pkexec = "/usr/bin/pkexec";
  user.workingDirectory = "/home/user/disks";

  struct Case {
    const char* name;
    std::function<void(gui::ElevationFacts&)> change;
    bool asks;
  };
  const Case cases[] = {
      {"normal user", [](gui::ElevationFacts&) {}, true},
      {"root already", [](gui::ElevationFacts& f) { f.root = true; }, false},
      {"the run pkexec made", [](gui::ElevationFacts& f) { f.startedByPkexec = true; }, false},
      {"no pkexec", [](gui::ElevationFacts& f) { f.pkexec.clear(); }, false},
      {"no polkit action", [](gui::ElevationFacts& f) { f.policyInstalled = false; }, false},
      {"a build tree's program", [&](gui::ElevationFacts& f) { f.program = other; }, false},
      {"the installed file is gone", [&](gui::ElevationFacts& f) { f.installedProgram = scratch.File("x").string(); },
       false},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so one change cannot leak into the next.
    gui::ElevationFacts facts = user;
    c.change(facts);
    EXPECT_EQ(gui::ElevationCommand(facts, {}).has_value(), c.asks) << c.name;
  }

  // pkexec starts programs in another directory, so relative image paths are resolved against the
  // user's own: ../other.img from /home/user/disks becomes /home/user/other.img. Both spellings of
  // the option are handled, and absolute paths and other arguments pass unchanged.
  const auto command = gui::ElevationCommand(
      user, {"--image", "stick.img", "--image=../other.img", "--image=/abs/third.img", "-platform", "xcb"});
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, (std::vector<std::string>{"/usr/bin/pkexec", installed, "--image", "/home/user/disks/stick.img",
                                                "--image=/home/user/other.img", "--image=/abs/third.img", "-platform",
                                                "xcb"}));
}

TEST(ElevationTest, ARefusedOrFailedAuthenticationLetsTheProgramGoOn) {
  struct Case {
    std::vector<std::string> command;
    std::optional<int> status;
  };
  // The program's own exit status is passed on, 3 staying 3. pkexec keeps 126 and 127 for a
  // refused authorisation, so those give no status, just like a command that cannot be started.
  const Case cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "exit 126"}, std::nullopt},  // the dialog was dismissed
      {{"/bin/sh", "-c", "exit 127"}, std::nullopt},  // not authorised
      {{"/nonexistent/pkexec"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::RunElevated(c.command), c.status) << c.command.back();
}

}  // namespace
}  // namespace quorvex

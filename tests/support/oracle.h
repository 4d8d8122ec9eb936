// Running the independent checkers (fsck.fat, mtools, ...) and scratch files for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::testing {

struct CommandOutput {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Runs argv without a shell; the output is captured. (On Windows a program of this build
// runs as itself, the checkers as the Linux programs they are.)
CommandOutput RunCommand(const std::vector<std::string>& argv);

// A program of this build at the top of the build tree, above the test executables
// (`name` with the system's ending: quorvex-cli, quorvex-cli.exe); empty when unknown.
std::filesystem::path BuiltProgram(const std::string& name);

// A file's path as the checkers name it in what they print (on Windows, under Wine, the
// Linux path of a Z: path).
std::string CheckerPath(const std::string& path);

// True when `tool` is an executable on PATH or in /sbin, /usr/sbin.
bool ToolAvailable(const std::string& tool);

// Skips the calling test, naming the missing tool, when it is absent.
#define QUORVEX_REQUIRE_TOOL(tool)                                                   \
  do {                                                                               \
    if (!::quorvex::testing::ToolAvailable(tool)) GTEST_SKIP() << (tool) << " is not installed"; \
  } while (0)

// A fresh directory under the system's temporary directory, removed with its contents.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path File(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace quorvex::testing

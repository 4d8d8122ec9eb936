// quorvex-cli given a path that names no disk and no image: a pipe, a socket, a character
// device, a folder, a link to a pipe, or a disk's name that names no disk. Every command
// refuses it at once in one line, with status 1, and makes nothing; none waits on it.
// Each run has a timeout, so a command that blocks fails its case instead of the suite.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/linux/socket_file.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::CommandOutput;
using testing::MakeSocketFile;

constexpr const char* kPathArgument = "@";  // stands for the path under test
constexpr const char* kTimeoutSeconds = "20";
constexpr const char* kNotADisk = "is not a disk image or a disk";
constexpr const char* kFolder = "is a directory, not a disk or image";

struct Command {
  const char* name;
  std::vector<std::string> arguments;
};

// Those that only read, those that write, and the list; the writers given --size, so a
// path that is missing would be made an image.
const Command kCommands[] = {
    {"info", {"info", kPathArgument}},
    {"blocks list", {"blocks", "list", kPathArgument}},
    {"files ls", {"files", "ls", kPathArgument, "--volume"}},
    {"files get", {"files", "get", kPathArgument, "--volume", "README.TXT", "%out"}},
    {"files put", {"files", "put", kPathArgument, "--volume", "%src", "/"}},
    {"list --image", {"list", "--image", kPathArgument}},
    {"floppy --size", {"floppy", kPathArgument, "--type", "1.44M", "--size", "1440K", "--yes"}},
    {"blocks make --size",
     {"blocks", "make", kPathArgument, "--type", "1.44M", "--count", "1", "--size", "2M", "--yes"}},
    {"format --size", {"format", kPathArgument, "--size", "4M", "--yes"}},
};

bool OneLine(const std::string& output) { return !output.empty() && output.find('\n') == output.size() - 1; }

// The names in a folder and in its folders, with the kind of each: what a run must leave.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
    names.insert(entry.path().string() + " " + std::to_string(static_cast<int>(entry.symlink_status().type())));
  }
  return names;
}

class SpecialFilesCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = testing::BuiltProgram("quorvex-cli");
    if (cli_.empty() || !fs::exists(cli_)) GTEST_SKIP() << "quorvex-cli is not built at " << cli_;
    if (!testing::ToolAvailable("timeout")) GTEST_SKIP() << "timeout is not installed";
    testing::WriteWholeFile(In("source.txt"), {'h', 'i', '\n'});
  }

  std::string In(const std::string& name) const { return scratch_.File(name).string(); }

  // quorvex-cli with `path` for "@", killed when it has not ended in time.
  CommandOutput Run(const Command& command, const std::string& path) {
    std::vector<std::string> arguments{"timeout", "-s", "KILL", kTimeoutSeconds, cli_.string()};
    for (const std::string& argument : command.arguments) {
      if (argument == kPathArgument) {
        arguments.push_back(path);
      } else if (argument == "%out") {
        arguments.push_back(In("got.txt"));
      } else if (argument == "%src") {
        arguments.push_back(In("source.txt"));
      } else {
        arguments.push_back(argument);
      }
    }
    return testing::RunCommand(arguments);
  }

  fs::path cli_;
  testing::ScratchDirectory scratch_;
};

TEST_F(SpecialFilesCliTest, EveryCommandRefusesAPathThatIsNoDiskAndNoImageAtOnce) {
  const std::string fifo = In("pipe");
  const std::string socket = In("socket");
  const std::string folder = In("folder");
  const std::string link = In("link-to-pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(MakeSocketFile(socket)) << std::strerror(errno);
  fs::create_directory(folder);
  fs::create_symlink(fifo, link);
  struct Special {
    const char* what;
    std::string path;
    const char* reason;
  };
  const Special specials[] = {
      {"a pipe", fifo, kNotADisk},
      {"a socket", socket, kNotADisk},
      {"a character device", "/dev/null", kNotADisk},
      {"a folder", folder, kFolder},
      {"a link to a pipe", link, kNotADisk},
  };
  const std::set<std::string> before = Entries(scratch_.Path());
  for (const Special& special : specials) {
    for (const Command& command : kCommands) {
      SCOPED_TRACE(std::string(command.name) + " on " + special.what);
      const CommandOutput out = Run(command, special.path);
      EXPECT_EQ(out.exitCode, 1) << "(124 or 137: it waited on the path) " << out.output;
      EXPECT_TRUE(OneLine(out.output)) << out.output;
      EXPECT_NE(out.output.find(special.path), std::string::npos) << out.output;
      EXPECT_NE(out.output.find(special.reason), std::string::npos) << out.output;
      EXPECT_EQ(Entries(scratch_.Path()), before) << "nothing made, nothing replaced";
    }
  }
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode)) << "/dev/null is still the device";
}

// The desktop program's --image refuses the same paths, before any window, in the same words.
TEST_F(SpecialFilesCliTest, TheSheetRefusesAnImageThatIsNoFile) {
  const fs::path sheet = testing::BuiltProgram("quorvex");
  if (!fs::exists(sheet)) GTEST_SKIP() << "quorvex is not built at " << sheet;
  const std::string fifo = In("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(In("folder"));
  const std::pair<std::string, const char*> specials[] = {{fifo, kNotADisk},
                                                          {"/dev/null", kNotADisk},
                                                          {In("folder"), kFolder}};
  for (const auto& [path, reason] : specials) {
    SCOPED_TRACE(path);
    const CommandOutput out = testing::RunCommand({"env", "QT_QPA_PLATFORM=offscreen", "timeout", "-s", "KILL",
                                                   kTimeoutSeconds, sheet.string(), "--image", path});
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find("quorvex: cannot open " + path + ": " + reason + "\n"), std::string::npos) << out.output;
  }
}

// A name in /dev that names no disk is a disk that is not there: never an image to make,
// also when --size is given or the name is spelled another way.
TEST_F(SpecialFilesCliTest, AMissingNameInDevIsNoSuchDiskAndNeverMadeAnImage) {
  const std::string name = "quorvex-no-disk-" + std::to_string(::getpid());
  const std::string missing = "/dev/" + name;
  ASSERT_FALSE(fs::exists(missing));
  for (const std::string& spelled : {missing, "/dev/../dev/" + name, "/dev//" + name}) {
    for (const Command& command : kCommands) {
      if (std::string(command.name) == "list --image") continue;  // a missing --image is a usage error
      SCOPED_TRACE(std::string(command.name) + " on " + spelled);
      const CommandOutput out = Run(command, spelled);
      EXPECT_EQ(out.exitCode, 1) << out.output;
      EXPECT_EQ(out.output, "quorvex-cli: cannot open " + spelled + ": no such disk\n");
      std::error_code error;
      if (fs::remove(missing, error)) ADD_FAILURE() << missing << " was made";
    }
  }
}

// A pipe named as a system file of a bootable job: the job stops before it writes or makes
// anything, naming the file, and never opens it.
TEST_F(SpecialFilesCliTest, APipeAmongTheSystemFilesStopsABootableJobNamingIt) {
  const fs::path folder = scratch_.File("SysFile");
  fs::create_directory(folder);
  testing::WriteWholeFile(folder / "OS6A", std::vector<std::uint8_t>(1000, 0x11));
  ASSERT_EQ(::mkfifo((folder / "OS6B").c_str(), 0600), 0);
  testing::WriteWholeFile(folder / "OS6C", std::vector<std::uint8_t>(700, 0x22));
  const Command jobs[] = {
      {"floppy", {"floppy", kPathArgument, "--type", "1.44M", "--size", "1440K"}},
      {"format", {"format", kPathArgument, "--size", "4M"}},
      {"blocks make", {"blocks", "make", kPathArgument, "--type", "1.44M", "--count", "2", "--size", "4M"}},
  };
  const std::set<std::string> before = Entries(scratch_.Path());
  for (Command job : jobs) {
    SCOPED_TRACE(job.name);
    job.arguments.insert(job.arguments.end(), {"--dos", "6.22", "--sysfiles", folder.string(), "--yes"});
    const CommandOutput out = Run(job, In("stick.img"));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_EQ(out.output, "quorvex-cli: System file " + (folder / "OS6B").string() + " is not a regular file.\n");
    EXPECT_EQ(Entries(scratch_.Path()), before) << "no image made";
  }
}

}  // namespace
}  // namespace quorvex

// quorvex-cli on an image that another job, a block view over it, its size or its file
// permissions keep a job from: each refusal is one line that says why, and the image's
// bytes stay as they were. Jobs that only read open the image read-only.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "platform/image/image_backend.h"
#include "filter/block_filter.h"
#include "platform/linux/block_view.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/unique_fd.h"
#include "tests/linux/loop_fixture.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::CommandOutput;

constexpr const char* kImageArgument = "@";  // stands for the image in a job's arguments

// A command line of quorvex-cli; "@" is the image.
struct Job {
  const char* name;
  std::vector<std::string> arguments;
};

// Every command that writes the disk, each asked to write over what block 0 and 1 hold.
const Job kWriteJobs[] = {
    {"floppy", {"floppy", kImageArgument, "--yes"}},
    {"blocks make", {"blocks", "make", kImageArgument, "--type", "1.44M", "--count", "2", "--yes"}},
    {"blocks format", {"blocks", "format", kImageArgument, "--type", "1.44M", "--block", "1", "--yes"}},
    {"blocks rename", {"blocks", "rename", kImageArgument, "--type", "1.44M", "--block", "1", "RENAMED"}},
    {"format", {"format", kImageArgument, "--yes"}},
};

fs::path CliProgram() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path().parent_path() / "quorvex-cli";
}

// The first 64 sectors of a file (all of it when shorter); a huge image is not read whole.
std::vector<std::uint8_t> Head(const std::string& path) {
  std::vector<std::uint8_t> bytes(64 * 512);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

bool OneLine(const std::string& output) {
  return !output.empty() && output.find('\n') == output.size() - 1;
}

class ImageAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = CliProgram().string();
    if (!fs::exists(cli_)) GTEST_SKIP() << cli_ << " is not built";
    image_ = scratch_.File("stick.img").string();
    const CommandOutput made =
        Run({"blocks", "make", image_, "--type", "1.44M", "--count", "3", "--size", "16M", "--yes"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    before_ = testing::ReadWholeFile(image_);
  }

  CommandOutput Run(std::vector<std::string> arguments, const std::vector<std::string>& prefix = {}) {
    for (std::string& argument : arguments) {
      if (argument == kImageArgument) argument = image_;
    }
    arguments.insert(arguments.begin(), cli_);
    arguments.insert(arguments.begin(), prefix.begin(), prefix.end());
    return testing::RunCommand(arguments);
  }

  // Each write job is refused with a one-line message holding `reason`, and writes nothing.
  void ExpectWritersRefused(const std::string& reason, const std::vector<std::string>& prefix = {},
                            const std::string& notSaid = {}) {
    for (const Job& job : kWriteJobs) {
      SCOPED_TRACE(job.name);
      const CommandOutput out = Run(job.arguments, prefix);
      EXPECT_EQ(out.exitCode, 1) << out.output;
      EXPECT_NE(out.output.find(reason), std::string::npos) << out.output;
      if (!notSaid.empty()) {
        EXPECT_EQ(out.output.find(notSaid), std::string::npos) << out.output;
      }
      EXPECT_TRUE(OneLine(out.output)) << out.output;
      EXPECT_TRUE(testing::ReadWholeFile(image_) == before_) << "the image was written";
    }
  }

  testing::ScratchDirectory scratch_;
  std::string cli_;
  std::string image_;
  std::vector<std::uint8_t> before_;
};

// Another job holding the image, as the image lock shows it: a writer has it alone, and a
// reader keeps writers out.
TEST_F(ImageAccessTest, AnImageAnotherJobHoldsIsNotWritten) {
  struct Holder {
    const char* name;
    int lock;
  };
  for (const Holder holder : {Holder{"another writer", LOCK_EX}, Holder{"a reader", LOCK_SH}}) {
    SCOPED_TRACE(holder.name);
    const UniqueFd held(::open(image_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.Get(), holder.lock | LOCK_NB), 0);
    ExpectWritersRefused("the disk is in use");
  }
  const CommandOutput free = Run({"blocks", "format", image_, "--type", "1.44M", "--block", "1", "--yes"});
  EXPECT_EQ(free.exitCode, 0) << "once let go, the image is written: " << free.output;
}

TEST_F(ImageAccessTest, ReadersShareAnImageAndWaitForNoWriter) {
  {
    const UniqueFd reader(::open(image_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(reader.Get(), LOCK_SH | LOCK_NB), 0);
    const CommandOutput info = Run({"info", image_});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("file system:     FAT12"), std::string::npos) << info.output;
    const CommandOutput list = Run({"list", "--image", image_});
    EXPECT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find(image_), std::string::npos) << "listed beside another reader: " << list.output;
  }
  const UniqueFd writer(::open(image_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.Get(), LOCK_EX | LOCK_NB), 0);
  const CommandOutput info = Run({"info", image_});
  EXPECT_EQ(info.exitCode, 1) << info.output;
  EXPECT_NE(info.output.find("the disk is in use"), std::string::npos) << info.output;
  EXPECT_TRUE(OneLine(info.output)) << info.output;
}

// A user who may read the image but not write it: the looks work, the writes say
// "permission denied" (not that raw disks need root), and so does switching a view on.
// As root, whom permissions do not stop, the jobs run as an unprivileged user.
TEST_F(ImageAccessTest, AUserWhoMayOnlyReadTheImageReadsItAndIsToldWhyWritesFail) {
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (!testing::ToolAvailable("setpriv")) GTEST_SKIP() << "setpriv is not installed: no unprivileged user to run as";
    prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    fs::permissions(scratch_.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const CommandOutput probe = testing::RunCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                                     "--", "test", "-r", image_});
    if (probe.exitCode != 0) GTEST_SKIP() << "the unprivileged user cannot reach the scratch directory";
  }
  ASSERT_EQ(::chmod(image_.c_str(), 0444), 0);

  const CommandOutput info = Run({"info", image_}, prefix);
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("capacity:        32768 sectors of 512 bytes"), std::string::npos) << info.output;
  const CommandOutput list = Run({"list", "--image", image_}, prefix);
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find(image_), std::string::npos) << list.output;
  const CommandOutput blocks = Run({"blocks", "list", image_, "--type", "1.44M"}, prefix);
  EXPECT_EQ(blocks.exitCode, 0) << blocks.output;
  EXPECT_NE(blocks.output.find("FLPPY2"), std::string::npos) << blocks.output;
  const fs::path saved = scratch_.File("saved");
  fs::create_directory(saved);
  fs::permissions(saved, fs::perms::all);
  const CommandOutput exported = Run({"blocks", "export", image_, (saved / "b1.img").string(), "--block", "1"}, prefix);
  EXPECT_EQ(exported.exitCode, 0) << exported.output;
  EXPECT_EQ(fs::file_size(saved / "b1.img"), 2880u * 512) << exported.output;

  ExpectWritersRefused("permission denied", prefix, "root");

  // An image in a folder the user may not enter is not a matter of raw disks either.
  const fs::path closed = scratch_.File("closed");
  fs::create_directory(closed);
  const std::string hidden = (closed / "hidden.img").string();
  ASSERT_EQ(CreateSparseImage(hidden, 2880 * 512), 0);
  ASSERT_EQ(::chmod(closed.c_str(), ::geteuid() == 0 ? 0700 : 0), 0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"info", hidden}, std::vector<std::string>{"floppy", hidden, "--yes"}}) {
    SCOPED_TRACE(arguments.front());
    const CommandOutput out = Run(arguments, prefix);
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find("permission denied"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("root"), std::string::npos) << out.output;
  }
  ::chmod(closed.c_str(), 0700);

  if (::geteuid() == 0 || ::access("/dev/loop-control", W_OK) != 0) {
    const CommandOutput on = Run({"view", image_, "on"}, prefix);
    EXPECT_EQ(on.exitCode, 1) << on.output;
    EXPECT_NE(on.output.find("permission denied"), std::string::npos) << on.output;
    EXPECT_EQ(on.output.find("no loop devices"), std::string::npos) << on.output;
  }
}

// What every job that needs the disk's size says of an empty image and of one whose sector
// count does not fit 32 bits; none of them reads "Success", none writes.
TEST_F(ImageAccessTest, AnEmptyOrTooLargeImageIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", 0, "the disk is empty"},
      {"less than a sector", 300, "the disk is empty"},
      {"2 TiB", std::uint64_t{1} << 41, "disks of 2 TiB or more are not supported"},
      {"past 2 TiB", (std::uint64_t{1} << 41) + (1 << 20), "disks of 2 TiB or more are not supported"},
  };
  const Job jobs[] = {
      kWriteJobs[0], kWriteJobs[1], kWriteJobs[2], kWriteJobs[4],
      {"view on", {"view", kImageArgument, "on"}},
      {"blocks list", {"blocks", "list", kImageArgument, "--type", "1.44M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    image_ = scratch_.File(std::string(c.name) + ".img").string();
    if (CreateSparseImage(image_, c.bytes) != 0) {
      ADD_FAILURE() << "this file system holds no sparse file of " << c.bytes << " bytes";
      continue;
    }
    const std::vector<std::uint8_t> head = Head(image_);
    for (const Job& job : jobs) {
      SCOPED_TRACE(job.name);
      const CommandOutput out = Run(job.arguments);
      EXPECT_EQ(out.exitCode, 1) << out.output;
      EXPECT_NE(out.output.find(c.reason), std::string::npos) << out.output;
      EXPECT_EQ(out.output.find("Success"), std::string::npos) << out.output;
      EXPECT_TRUE(OneLine(out.output)) << out.output;
    }
    EXPECT_EQ(fs::file_size(image_), c.bytes);
    EXPECT_TRUE(Head(image_) == head);
    const CommandOutput info = Run({"info", image_});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find(std::string("capacity:        unknown (") + c.reason + ")"), std::string::npos)
        << info.output;
  }
}

// A block view the test switches on over the image, switched off again however the test
// ends.
struct TestView {
  explicit TestView(std::string image) : image(std::move(image)) {}
  ~TestView() { static_cast<void>(view.Detach(image, image)); }
  TestView(const TestView&) = delete;
  TestView& operator=(const TestView&) = delete;

  std::string image;
  LinuxBlockView view;
};

bool IsMountedAt(const fs::path& directory) {
  for (const MountEntry& mount : ReadMountTable()) {
    if (mount.mountPoint == directory.string()) return true;
  }
  return false;
}

// A block view over the image that is mounted or held stops every write, as one over a
// disk does.
TEST_F(ImageAccessTest, AnImageWhoseBlockViewIsHeldIsNotWritten) {
  QUORVEX_REQUIRE_LOOP_DEVICES();
  TestView on(image_);
  LinuxBlockView& view = on.view;
  ASSERT_EQ(view.Attach(image_, image_), kFilterChangeDone) << SystemErrorText(LastSystemError());
  const auto status = view.Status(image_);
  ASSERT_TRUE(status);
  {
    const UniqueFd held(::open(status->node.c_str(), O_RDWR | O_EXCL | O_CLOEXEC));
    ASSERT_TRUE(held) << status->node;
    ExpectWritersRefused("the disk is in use");
  }
  const CommandOutput free = Run({"blocks", "format", image_, "--type", "1.44M", "--block", "1", "--yes"});
  EXPECT_EQ(free.exitCode, 0) << "with the view let go, the image is written: " << free.output;
}

// Mounted and kept busy, a view's file system cannot be taken away, so nothing is written;
// once idle, the write command unmounts it first, as it does a disk's volumes. The view
// shows block 2, which holds an ext2 file system for the mount (a file system every
// kernel here mounts).
TEST_F(ImageAccessTest, AnImageWhoseBlockViewIsMountedAndBusyIsNotWritten) {
  QUORVEX_REQUIRE_LOOP_DEVICES();
  QUORVEX_REQUIRE_TOOL("mkfs.ext2");
  TestView on(image_);
  ASSERT_EQ(on.view.Attach(image_, image_), kFilterChangeDone) << SystemErrorText(LastSystemError());
  ASSERT_EQ(on.view.ConfigureBlocks(image_, kBlockModeShown, {3072, 0, 32768}), 1);
  ASSERT_EQ(on.view.SelectBlock(image_, 2), 1);
  const auto status = on.view.Status(image_);
  ASSERT_TRUE(status);
  const CommandOutput made = testing::RunCommand({"mkfs.ext2", "-q", "-F", status->node});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const fs::path directory = fs::canonical(scratch_.Path()) / "mnt";
  fs::create_directory(directory);
  if (::mount(status->node.c_str(), directory.c_str(), "ext2", MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "ext2 cannot be mounted here: " << std::strerror(errno);
  }
  ::sync();
  before_ = testing::ReadWholeFile(image_);
  struct Unmount {
    fs::path directory;
    ~Unmount() {
      if (IsMountedAt(directory)) ::umount2(directory.c_str(), MNT_DETACH);
    }
  } unmount{directory};
  {
    const UniqueFd busy(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(busy);
    ExpectWritersRefused("the disk is in use");
    EXPECT_TRUE(IsMountedAt(directory)) << "a busy mount stays";
  }
  const CommandOutput idle = Run({"blocks", "format", image_, "--type", "1.44M", "--block", "1", "--yes"});
  EXPECT_EQ(idle.exitCode, 0) << idle.output;
  EXPECT_FALSE(IsMountedAt(directory)) << "unmounted before the write";
}

}  // namespace
}  // namespace quorvex

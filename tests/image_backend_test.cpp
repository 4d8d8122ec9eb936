/*
 * Checks that a file opened as a disk behaves like one: sectors land at their 64-bit offset,
 * transfers stop at the end, and a path that is no image or is in use is refused with its own
 * error. Tests make sparse files in a scratch directory, act on them through the sector device
 * calls, and often read the file back by ordinary means, apart from those calls. Locks are tried
 * with second opens, forked children and a raw flock; children answer through their exit status
 * because their memory is a copy. A writer has to close before the same path is opened again,
 * unless the job holds it.
 */
#include "platform/image/image_backend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/linux/block_backend.h"
#include "platform/linux/host.h"
#include "tests/linux/loop_fixture.h"
#include "tests/linux/socket_file.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::MakeSocketFile;
using testing::ReadWholeFile;
using testing::RunCommand;
using testing::ScratchDirectory;

// A null description becomes an empty string, because building a std::string from null is
// undefined. A search for a phrase then misses and the expectation fails, rather than the test
// crashing.
std::string OpenFailureTextOf(int code, OpenedKind kind = OpenedKind::Image) {
  const char* text = DescribeOpenFailure(code, kind);
  return text != nullptr ? text : "";
}

class ImageBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { InitialiseLinuxHost({.traceToStandardError = true}); }

  // The check is an EXPECT because the ASSERT macros return without a value and so do not compile
  // in a function that returns one. After a failed create the test goes on with the path and fails
  // again where it uses it.
  std::string MakeImage(const std::string& name, std::uint64_t bytes) {
    const std::string path = scratch_.File(name).string();
    EXPECT_EQ(CreateSparseImage(path, bytes), 0);
    return path;
  }

  // GoogleTest builds a new fixture for each test, so image names need to be unique within one
  // test and not across the suite.
  ScratchDirectory scratch_;
};

TEST_F(ImageBackendTest, SectorBeyondFourGibibytesLandsAtItsTruePosition) {
  // The size is 2^32 bytes plus 16 sectors. Sector 8,388,608 times 512 is exactly 4,294,967,296,
  // the first byte offset that 32 bits cannot hold: cut to 32 bits it becomes 0, which is why
  // sector 0 is checked as well.
  const std::uint64_t size = 4ull * 1024 * 1024 * 1024 + 16 * 512;
  const std::string path = MakeImage("large.img", size);
  SectorDevice device = OpenSectorDevice(path);
  ASSERT_TRUE(device.IsValid());
  std::array<std::uint8_t, 512> sector{};
  sector.fill(0xC3);
  ASSERT_EQ(WriteSectors(device, 1, 8'388'608, sector), SectorResult::Ok);
  ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);

  // The file is read through a descriptor of its own after the device has closed, so a device that
  // got its offset wrong the same way in reading and writing would still be caught.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::array<std::uint8_t, 512> atFourGiB{};
  std::array<std::uint8_t, 512> atZero{};
  ASSERT_EQ(::pread(fd, atFourGiB.data(), 512, 4ll * 1024 * 1024 * 1024), 512);
  ASSERT_EQ(::pread(fd, atZero.data(), 512, 0), 512);
  ::close(fd);
  EXPECT_EQ(atFourGiB, sector);
  EXPECT_EQ(atZero, (std::array<std::uint8_t, 512>{})) << "not wrapped round to sector 0";
}

TEST_F(ImageBackendTest, ImageNeverGrowsPastItsEnd) {
  const std::string path = MakeImage("small.img", 8 * 512);
  SectorDevice device = OpenSectorDevice(path);
  ASSERT_TRUE(device.IsValid());
  // The image holds sectors 0 to 7. A fill of 4 from sector 6 writes 6 and 7 and stops, so a short
  // transfer still leaves the part that fits, as the bytes at 3072 and 4095 show further down.
  EXPECT_EQ(FillSectors(device, 6, 4, 0xAB), SectorResult::ShortTransfer);
  EXPECT_EQ(FillSectors(device, 100, 1, 0xAB), SectorResult::ShortTransfer);
  std::vector<std::uint8_t> buffer(4 * 512);
  // ReadSectors and WriteSectors take the count before the first sector, while FillSectors takes
  // the first sector before the count: this reads 4 sectors from sector 6, the same range as the
  // first fill.
  EXPECT_EQ(ReadSectors(device, 4, 6, buffer), SectorResult::ShortTransfer);
  ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  const auto bytes = ReadWholeFile(path);
  // The size is the real check: writing beyond the end of an ordinary file succeeds and lengthens
  // it, so the limit has to come from the device code.
  ASSERT_EQ(bytes.size(), 8u * 512);
  EXPECT_EQ(bytes[6 * 512], 0xAB);
  EXPECT_EQ(bytes.back(), 0xAB);
}

// Runs `job` in a child process that an alarm ends after `seconds`: the child's exit
// status, or -1 when it was still waiting then, so an open that blocks fails the test
// rather than hanging the suite.
int ExitStatusWithin(unsigned seconds, const std::function<int()>& job) {
  // The job's result travels as an exit status, which keeps the low 8 bits, so it has to lie
  // between 0 and 255 to come back unchanged. An alarm that fires kills the child by signal,
  // WIFEXITED is then false and the answer is -1.
  const pid_t child = ::fork();
  // The child leaves through _exit, so it neither returns into the test runner nor flushes output
  // buffers copied from the parent.
  if (child == 0) {
    ::alarm(seconds);
    ::_exit(job());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every opener of a path (an image, a block device, the job's hold, the path opener)
// refuses what is no image at once: a pipe without a writer is never waited on.
TEST_F(ImageBackendTest, RefusesWhatIsNotAnImage) {
  const std::string fifo = scratch_.File("pipe").string();
  const std::string socket = scratch_.File("socket").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(MakeSocketFile(socket)) << std::strerror(errno);
  // The links show that the kind of the target decides, not that of the link.
  std::filesystem::create_symlink(fifo, scratch_.File("link-to-pipe"));
  std::filesystem::create_symlink("/dev/zero", scratch_.File("link-to-zero"));
  struct Case {
    std::string path;
    int error;
  };
  // A directory and a missing file keep the system's own error, while pipes, sockets and character
  // devices share kErrorNotADisk.
  const Case cases[] = {
      {scratch_.Path().string(), EISDIR},
      {scratch_.File("missing.img").string(), ENOENT},
      {"/dev/null", kErrorNotADisk},
      {fifo, kErrorNotADisk},
      {socket, kErrorNotADisk},
      {scratch_.File("link-to-pipe").string(), kErrorNotADisk},
      {scratch_.File("link-to-zero").string(), kErrorNotADisk},
  };
  // The largest value an exit status can carry marks an open that succeeded, so it cannot be taken
  // for one of the expected errors.
  constexpr int kOpened = 255;
  // This runs inside the child, straight after the open, because the last error set there is not
  // seen by the parent.
  const auto errorOf = [](const std::unique_ptr<SectorBackend>& backend) {
    return backend ? kOpened : LastSystemError();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // On Linux a read-only open of a pipe without a writer waits, while a read-write open returns
    // at once, so the two modes meet different dangers.
    for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
      SCOPED_TRACE(mode == OpenMode::ReadWrite ? "read-write" : "read-only");
      EXPECT_EQ(ExitStatusWithin(10, [&] { return errorOf(OpenImageBackend(c.path, mode)); }), c.error);
      EXPECT_EQ(ExitStatusWithin(10, [&] { return errorOf(OpenBlockDeviceBackend(c.path, mode)); }), c.error);
      EXPECT_EQ(ExitStatusWithin(10,
                                 [&] {
                                   // Here the code comes from the device's own record of its
                                   // failure, not from the process-wide last error that the two
                                   // backend openers leave.
                                   const SectorDevice device = OpenSectorDevice(c.path, mode);
                                   return device.IsValid() ? kOpened : device.LastError().code;
                                 }),
                c.error);
    }
    // The hold takes no mode and returns its error code directly, with 0 for success, so it stands
    // outside the mode loop and needs no kOpened.
    EXPECT_EQ(ExitStatusWithin(10, [&] { return HoldImageForJob(c.path); }), c.error) << "the job's hold";
  }
  EXPECT_EQ(SystemErrorText(kErrorNotADisk), "is not a disk image or a disk");
}

// The open that does not wait leaves the image's descriptor blocking, as every transfer
// on it expects.
TEST_F(ImageBackendTest, AnOpenedImageIsBlockingAgain) {
  const std::string path = MakeImage("plain.img", 64 * 512);
  for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
    const std::unique_ptr<SectorBackend> backend = OpenImageBackend(path, mode);
    // The cast gives null both for a failed open and for a backend of another type, so one
    // assertion covers both before the descriptor is used.
    const auto* file = dynamic_cast<const FileDescriptorBackend*>(backend.get());
    ASSERT_NE(file, nullptr);
    const int flags = ::fcntl(file->Descriptor(), F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    // The access mode is a field and not a set of single bits, O_RDONLY being 0, so it is masked
    // out and compared whole.
    EXPECT_EQ(flags & O_ACCMODE, mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY);
  }
}

TEST_F(ImageBackendTest, CreateSparseImageRefusesToReplaceAFile) {
  const std::string path = MakeImage("once.img", 4096);
  // The second size differs from the first, so a file that was replaced or resized despite the
  // error would show in its length.
  EXPECT_EQ(CreateSparseImage(path, 8192), EEXIST);
  EXPECT_EQ(ReadWholeFile(path).size(), 4096u);
}

TEST_F(ImageBackendTest, RegisteredNameOpensTheImage) {
  const std::string path = MakeImage("named.img", 2880 * 512);
  const SectorDeviceRegistration registered = RegisterImageDevice("physicaldrive7", path);
  SectorDevice device = OpenSectorDevice("physicaldrive7");
  ASSERT_TRUE(device.IsValid());
  StorageDescriptor descriptor;
  ASSERT_TRUE(QueryStorageDescriptor(device, descriptor));
  EXPECT_EQ(descriptor.busType, 7u);
  // The writing open ends here because the probe is given the name and not this device, and an
  // open writer keeps other opens of the image out.
  static_cast<void>(CloseSectorDevice(device));

  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorCount = 0;
  // The outputs start at 99, a value that is not expected back, so a probe that left them
  // untouched would fail.
  std::uint64_t start = 99;
  std::uint64_t length = 99;
  EXPECT_EQ(ProbeDiskCapacity("physicaldrive7", bytesPerSector, sectorCount, start, length), 2880u);
  EXPECT_EQ(bytesPerSector, 512u);
  EXPECT_EQ(start, 0u) << "no partition table: the whole image";
  EXPECT_EQ(length, 2880u);
}

// The lock goes with each open, so two opens in one process meet it as two jobs would.
TEST_F(ImageBackendTest, AWriterHasTheImageAloneAndReadersShareIt) {
  const std::string path = MakeImage("locked.img", 64 * 512);
  struct Case {
    OpenMode first;
    OpenMode second;
    bool secondOpens;
  };
  const Case cases[] = {
      {OpenMode::ReadWrite, OpenMode::ReadWrite, false},
      {OpenMode::ReadWrite, OpenMode::ReadOnly, false},
      {OpenMode::ReadOnly, OpenMode::ReadWrite, false},
      {OpenMode::ReadOnly, OpenMode::ReadOnly, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first " << (c.first == OpenMode::ReadOnly ? "reader" : "writer")
                                      << ", then " << (c.second == OpenMode::ReadOnly ? "reader" : "writer"));
    // Both devices are open at once in the same process. The last case alone, two readers, lets
    // the second one in.
    SectorDevice first = OpenSectorDevice(path, c.first);
    ASSERT_TRUE(first.IsValid());
    SectorDevice second = OpenSectorDevice(path, c.second);
    EXPECT_EQ(second.IsValid(), c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(LastSystemError(), EBUSY);
      // A position of 0 means that the text begins with the phrase; more may follow it.
      EXPECT_EQ(OpenFailureTextOf(EBUSY).find("the disk is in use"), 0u);
    }
    static_cast<void>(CloseSectorDevice(second));
    static_cast<void>(CloseSectorDevice(first));
    // The temporary device closes at the end of this statement, so the next case starts with the
    // image unlocked.
    EXPECT_TRUE(OpenSectorDevice(path, c.second).IsValid()) << "the lock ends with the open that held it";
  }
}

TEST_F(ImageBackendTest, AnotherProcessWritingTheImageIsRefusedUntilItCloses) {
  const std::string path = MakeImage("shared.img", 64 * 512);
  SectorDevice writer = OpenSectorDevice(path);
  ASSERT_TRUE(writer.IsValid());
  // The child answers 0 when it may open as asked, 1 when refused as in use.
  const auto childOpens = [&path](OpenMode mode) {
    // The child inherits the writer's descriptor, but its own open of the path makes a new open
    // file, and flock sets separate open files against each other even within one process.
    const pid_t child = ::fork();
    if (child == 0) {
      const SectorDevice device = OpenSectorDevice(path, mode);
      ::_exit(device.IsValid() ? 0 : LastSystemError() == EBUSY ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(childOpens(OpenMode::ReadWrite), 1);
  EXPECT_EQ(childOpens(OpenMode::ReadOnly), 1);
  std::array<std::uint8_t, 512> sector{};
  // The write comes after both refusals, which shows that the attempts did not disturb the writer.
  // The last check finds its byte at offset 2560, so the child's later read-write open did not
  // truncate the image either.
  sector.fill(0x3D);
  ASSERT_EQ(WriteSectors(writer, 1, 5, sector), SectorResult::Ok);
  ASSERT_EQ(CloseSectorDevice(writer), SectorResult::Ok);
  EXPECT_EQ(childOpens(OpenMode::ReadWrite), 0);
  EXPECT_EQ(ReadWholeFile(path)[5 * 512], 0x3D) << "the first writer's job stands";
}

// A job that opens the image several times holds it throughout: its own opens go on, and
// no other process's job gets in between them.
TEST_F(ImageBackendTest, AnImageHeldForAJobKeepsOtherJobsOutBetweenItsOpens) {
  const std::string path = MakeImage("job.img", 64 * 512);
  const auto otherJobOpens = [&path](OpenMode mode) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The child also inherits the parent's hold. A flock belongs to the open file that both
      // share: closing the child's copy leaves the parent's lock in place, while an explicit
      // unlock would drop it for both. The refusals expected below depend on that.
      ReleaseImagesHeldForJobs();  // the child is another job, not this one
      const SectorDevice device = OpenSectorDevice(path, mode);
      ::_exit(device.IsValid() ? 0 : LastSystemError() == EBUSY ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(HoldImageForJob(path), 0);
  EXPECT_EQ(otherJobOpens(OpenMode::ReadOnly), 1) << "refused with nothing of this job open";
  {
    // Without the hold this pair, a reader and then a writer, is refused. The inner scope closes
    // both before the hold is released.
    SectorDevice look = OpenSectorDevice(path, OpenMode::ReadOnly);
    SectorDevice write = OpenSectorDevice(path);
    EXPECT_TRUE(look.IsValid());
    EXPECT_TRUE(write.IsValid()) << "the job's own opens do not shut each other out";
    EXPECT_EQ(otherJobOpens(OpenMode::ReadWrite), 1);
  }
  EXPECT_EQ(HoldImageForJob(path), 0) << "holding it again is no conflict";
  // One release ends the hold although it was taken twice, so holds are not counted.
  ReleaseImagesHeldForJobs();
  EXPECT_EQ(otherJobOpens(OpenMode::ReadWrite), 0);
  {
    // A plain flock on a separate open file acts as the other job. It is a shared lock and still
    // refuses the hold, so a hold claims the image as a writer does.
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(HoldImageForJob(path), EBUSY) << "a reader elsewhere keeps a writing job out";
    ::close(other);
  }
}

TEST_F(ImageBackendTest, AReadOnlyOpenReadsAndNeverWrites) {
  const std::string path = MakeImage("readonly.img", 16 * 512);
  {
    // The scope closes the writer before the read-only open, which its lock would otherwise
    // refuse.
    SectorDevice writer = OpenSectorDevice(path);
    ASSERT_EQ(FillSectors(writer, 0, 16, 0x6A), SectorResult::Ok);
  }
  // The file is made read-only so that a reader's open which also asked for write access would
  // fail for an ordinary user.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  SectorDevice reader = OpenSectorDevice(path, OpenMode::ReadOnly);
  ASSERT_TRUE(reader.IsValid());
  std::array<std::uint8_t, 512> sector{};
  ASSERT_EQ(ReadSectors(reader, 1, 3, sector), SectorResult::Ok);
  EXPECT_EQ(sector[0], 0x6A);
  sector.fill(0x11);
  EXPECT_EQ(WriteSectors(reader, 1, 3, sector), SectorResult::TransferFailed);
  EXPECT_EQ(FillSectors(reader, 0, 16, 0x22), SectorResult::TransferFailed);
  EXPECT_EQ(CloseSectorDevice(reader), SectorResult::Ok) << "nothing was written, so nothing to flush";
  const auto bytes = ReadWholeFile(path);
  // All 8192 bytes still have the first fill's value, so neither the 0x11 write nor the 0x22 fill
  // got through in part.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x6A), 16 * 512);
}

// A capacity that cannot be used says why, and no error text is ever "Success".
TEST_F(ImageBackendTest, AnUnusableCapacityNamesItsReason) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::uint32_t sectorCount;
    int error;
    const char* text;
  };
  // The limits follow from 512-byte sectors and a 32-bit count. 300 bytes hold no whole sector;
  // 2^41 bytes are 2^32 sectors, one more than the count can express; 512 bytes less gives
  // 0xFFFFFFFF, the largest disk accepted. A null text marks the case that succeeds.
  const Case cases[] = {
      {"empty.img", 0, 0, kErrorDiskEmpty, "the disk is empty"},
      {"crumb.img", 300, 0, kErrorDiskEmpty, "the disk is empty"},
      {"two-tib.img", std::uint64_t{1} << 41, 0, kErrorDiskTooLarge, "disks of 2 TiB or more are not supported"},
      {"past-two-tib.img", (std::uint64_t{1} << 41) + 4096, 0, kErrorDiskTooLarge,
       "disks of 2 TiB or more are not supported"},
      {"just-under.img", (std::uint64_t{1} << 41) - 512, 0xFFFFFFFFu, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_.File(c.name).string();
    if (CreateSparseImage(path, c.bytes) != 0) {
      // The failure is recorded and the loop goes on, so a file system with a low size limit does
      // not hide the remaining cases.
      ADD_FAILURE() << "this file system holds no sparse file of " << c.bytes << " bytes";
      continue;
    }
    // Clearing the last error ties the code checked below to this probe and not to an earlier
    // case.
    SetLastSystemError(0);
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorCount = 7;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    EXPECT_EQ(ProbeDiskCapacity(path, bytesPerSector, sectorCount, start, length), c.sectorCount);
    if (c.text == nullptr) continue;
    EXPECT_EQ(LastSystemError(), c.error);
    EXPECT_EQ(SystemErrorText(LastSystemError()), c.text);
  }
  // The C library's own text for error 0 is "Success", which would read as nonsense in a failure
  // message.
  EXPECT_EQ(SystemErrorText(0).find("Success"), std::string::npos) << SystemErrorText(0);
}

// A loop device stands in for a USB disk: the block backend opens it exclusively.
TEST_F(ImageBackendTest, BlockDeviceIsOpenedExclusively) {
  QUORVEX_REQUIRE_LOOP_DEVICES();
  const std::string path = MakeImage("loop.img", 4 * 1024 * 1024);
  std::string why;
  const std::unique_ptr<testing::TestLoopDevice> stick = testing::TestLoopDevice::Attach(path, why);
  // Attach gives null and fills in the reason when no loop device can be had, and the test is then
  // skipped, not failed.
  if (!stick) GTEST_SKIP() << why;
  const std::string loop = stick->Node();

  {
    SectorDevice device = OpenSectorDevice(loop);
    ASSERT_TRUE(device.IsValid()) << loop << ": " << SystemErrorText(LastSystemError());
    EXPECT_EQ(FillSectors(device, 0, 8, 0x5C), SectorResult::Ok);
    std::uint32_t bytesPerSector = 0;
    std::array<std::uint8_t, 8> capacity{};
    ASSERT_TRUE(device.Backend().ReadCapacity10(capacity));
    // The SCSI answer is big-endian, with the block length in bytes 4 to 7: 0, 0, 2, 0 gives 512.
    bytesPerSector = (capacity[4] << 24) | (capacity[5] << 16) | (capacity[6] << 8) | capacity[7];
    EXPECT_EQ(bytesPerSector, 512u);
    EXPECT_FALSE(OpenSectorDevice(loop).IsValid()) << "a second exclusive open must fail";
    EXPECT_EQ(LastSystemError(), EBUSY);
    EXPECT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  }
  // On a block device O_EXCL without O_CREAT claims the device, and Linux refuses a second such
  // claim with EBUSY. The device above has to be closed first or this open would fail.
  const int holder = ::open(loop.c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(holder, 0);
  EXPECT_FALSE(OpenSectorDevice(loop).IsValid()) << "held by another program";
  EXPECT_EQ(LastSystemError(), EBUSY);
  ::close(holder);
  const auto backing = ReadWholeFile(path);
  // Sectors 0 to 7 were filled, so offset 4095 is the last byte written.
  EXPECT_EQ(backing[8 * 512 - 1], 0x5C) << "written through to the backing image";
}

}  // namespace
}  // namespace quorvex

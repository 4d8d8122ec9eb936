// What Wine answers for real: image files through Win32 handles (binary, 64-bit, never
// grown, locked per job), paths in Windows form through the sector device, and the
// device watcher's window.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <cerrno>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/image/image_backend.h"
#include "platform/win32/device_watcher.h"
#include "discovery/enumeration.h"
#include "platform/win32/host.h"
#include "platform/win32/win32_host.h"
#include "tests/support/oracle.h"

namespace quorvex {
namespace {

using testing::ScratchDirectory;

TEST(Win32ImageTest, BytesTheCLibraryWouldTranslateGoThroughUnchanged) {
  ScratchDirectory scratch;
  const std::string image = scratch.File("text.img").string();
  ASSERT_EQ(CreateSparseImage(image, 4096), 0);
  InitialiseWin32Host();
  SectorDevice device = OpenSectorDevice(image);
  ASSERT_TRUE(device) << LastSystemError();
  std::array<std::uint8_t, 512> sector{};
  for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<std::uint8_t>(i % 4 == 0 ? 0x1A : (i % 2 ? '\n' : '\r'));
  ASSERT_EQ(WriteSectors(device, 1, 2, sector), SectorResult::Ok);
  ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  const std::vector<std::uint8_t> bytes = testing::ReadWholeFile(image);
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), bytes.begin() + 1024));
}

TEST(Win32ImageTest, PositionsBeyondFourGibibytesAndTheImagesEnd) {
  ScratchDirectory scratch;
  const std::string image = scratch.File("big.img").string();
  const std::uint64_t size = std::uint64_t{6} << 30;
  ASSERT_EQ(CreateSparseImage(image, size), 0);
  EXPECT_EQ(RegularFileSize(image), size);
  InitialiseWin32Host();
  SectorDevice device = OpenSectorDevice(image);
  ASSERT_TRUE(device);
  std::array<std::uint8_t, 1024> data{};
  data.fill(0xA5);
  const std::uint32_t beyond = 8388608 + 5;  // past 4 GiB
  ASSERT_EQ(WriteSectors(device, 1, beyond, std::span(data).first(512)), SectorResult::Ok);
  std::array<std::uint8_t, 512> back{};
  ASSERT_EQ(ReadSectors(device, 1, beyond, back), SectorResult::Ok);
  EXPECT_EQ(back[0], 0xA5);
  ASSERT_EQ(ReadSectors(device, 1, 5, back), SectorResult::Ok);
  EXPECT_EQ(back[0], 0);  // not the position modulo 4 GiB
  // The last sector and one past it: a write is never let grow the image.
  const auto last = static_cast<std::uint32_t>(size / 512 - 1);
  EXPECT_EQ(WriteSectors(device, 2, last, data), SectorResult::ShortTransfer);
  ASSERT_EQ(CloseSectorDevice(device), SectorResult::Ok);
  EXPECT_EQ(RegularFileSize(image), size);
}

TEST(Win32ImageTest, AWriterHasTheImageAloneAndReadersShareIt) {
  ScratchDirectory scratch;
  const std::string image = scratch.File("locked.img").string();
  ASSERT_EQ(CreateSparseImage(image, 1474560), 0);
  EXPECT_EQ(CreateSparseImage(image, 512), EEXIST);
  {
    auto writer = OpenImageBackend(image, OpenMode::ReadWrite);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(OpenImageBackend(image, OpenMode::ReadWrite));
    EXPECT_EQ(LastSystemError(), EBUSY);
    EXPECT_FALSE(OpenImageBackend(image, OpenMode::ReadOnly));
    EXPECT_EQ(LastSystemError(), EBUSY);
  }
  {
    auto reader = OpenImageBackend(image, OpenMode::ReadOnly);
    auto another = OpenImageBackend(image, OpenMode::ReadOnly);
    EXPECT_TRUE(reader && another);
    EXPECT_FALSE(OpenImageBackend(image, OpenMode::ReadWrite));
  }
  // Held for a job, the image opens for this process's own jobs only.
  ASSERT_EQ(HoldImageForJob(image), 0);
  EXPECT_TRUE(OpenImageBackend(image, OpenMode::ReadWrite));
  ReleaseImagesHeldForJobs();
  EXPECT_FALSE(OpenImageBackend(scratch.Path().string(), OpenMode::ReadOnly));
  EXPECT_EQ(LastSystemError(), EISDIR);
  EXPECT_EQ(IdentityOfFile(image), IdentityOfFile(scratch.Path().string() + "\\.\\locked.img"));
  EXPECT_EQ(IdentityOfFile(scratch.Path().string()), "");
}

TEST(Win32ImageTest, WindowsPathsOpenThroughTheSectorDevice) {
  ScratchDirectory scratch;
  const std::string image = scratch.File("stick.img").string();  // Z:\tmp\...\stick.img
  ASSERT_EQ(CreateSparseImage(image, 1 << 20), 0);
  InitialiseWin32Host();
  for (const std::string& name : {image, "\\\\?\\" + image}) {
    SCOPED_TRACE(name);
    SectorDevice device = OpenSectorDevice(name, OpenMode::ReadOnly);
    EXPECT_TRUE(device) << LastSystemError();
  }
  // A device name that is no path is looked up as a name, and there is none.
  EXPECT_FALSE(OpenSectorDevice("physicaldrive77"));
  EXPECT_EQ(LastSystemError(), ENOENT);
}

TEST(Win32ImageTest, TheTraceGoesOutInTheSystemsWords) {
  std::vector<std::string> lines;
  ScopedTraceCapture capture([&lines](std::string_view line) { lines.emplace_back(line); });
  TraceWin32Error("SetupDiCallClassInstaller", ERROR_ACCESS_DENIED);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("SetupDiCallClassInstaller:Last Err(5)")) << lines[0];
  EXPECT_LE(Win32ErrorText(ERROR_ACCESS_DENIED).size(), 100u);
  EXPECT_FALSE(Win32ErrorText(ERROR_ACCESS_DENIED).ends_with("\n"));
}

TEST(Win32HostTest, ImagesAreNumberedClearOfTheSystemsDisks) {
  ScratchDirectory scratch;
  const std::string image = scratch.File("stick.img").string();
  ASSERT_EQ(CreateSparseImage(image, 4 << 20), 0);
  // The machine's own disks too: under Wine none of its drives is a USB disk.
  Win32Host host({.images = {image}, .hostDisks = true, .deviceEvents = false});
  DriveTable table{};
  EnumerateRemovableDisks(table, host.Disks());
  ASSERT_EQ(CountRecordsInUse(table), 1u);
  EXPECT_EQ(TextOf(table[0].deviceName), "physicaldrive100");
  EXPECT_EQ(host.Disks().DevicePathOf("physicaldrive100"), image);
  // A name of the system's own numbering is not the image's.
  EXPECT_FALSE(host.Disks().DevicePathOf("physicaldrive1"));
}

// What is no file on a disk: a named pipe (one this test serves), NUL and the console.
// Every opener refuses it as no disk image and no disk, none waits on it, and an image of
// that name is never made.
class Win32SpecialFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_ = "\\\\.\\pipe\\quorvex-test-" + std::to_string(::GetCurrentProcessId());
    server_ = ::CreateNamedPipeA(pipe_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                 PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
    if (server_ == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no named pipe here (" << ::GetLastError() << ")";
    InitialiseWin32Host();
  }
  void TearDown() override {
    if (server_ != INVALID_HANDLE_VALUE) ::CloseHandle(server_);
  }

  // Each as a path (with a folder, as the command line makes a bare name one).
  std::vector<std::string> Specials() const { return {pipe_, ".\\NUL", "./con", "C:\\nul", "\\\\.\\CON"}; }

  std::string pipe_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
};

TEST_F(Win32SpecialFileTest, EveryOpenerRefusesWhatIsNoFileOnADisk) {
  for (const std::string& path : Specials()) {
    SCOPED_TRACE(path);
    for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
      EXPECT_FALSE(OpenImageBackend(path, mode));
      EXPECT_EQ(LastSystemError(), kErrorNotADisk);
      const SectorDevice device = OpenSectorDevice(path, mode);
      EXPECT_FALSE(device);
      EXPECT_EQ(device.LastError().code, kErrorNotADisk) << "through the path opener";
    }
    EXPECT_EQ(HoldImageForJob(path), kErrorNotADisk);
    EXPECT_EQ(CreateSparseImage(path, 4096), kErrorNotADisk);
    EXPECT_EQ(RefusalOfImageFile(path), kErrorNotADisk);
  }
  ScratchDirectory scratch;
  const std::string image = scratch.File("nul-less.img").string();
  ASSERT_EQ(CreateSparseImage(image, 4096), 0);
  EXPECT_EQ(RefusalOfImageFile(image), 0);
  EXPECT_EQ(RefusalOfImageFile(scratch.File("later.img").string()), 0) << "an image may come later";
  EXPECT_EQ(RefusalOfImageFile(scratch.Path().string()), EISDIR);
  EXPECT_EQ(SystemErrorText(kErrorNotADisk), "is not a disk image or a disk");
}

// quorvex-cli.exe over each of them, with its output in a file and a time limit: one line,
// status 1, nothing made.
TEST_F(Win32SpecialFileTest, EveryCommandRefusesWhatIsNoFileOnADisk) {
  // The program is at the top of the build tree, two folders above this suite.
  const std::filesystem::path cli =
      testing::BuiltProgram("quorvex-cli").parent_path().parent_path() / "quorvex-cli.exe";
  if (!std::filesystem::exists(cli)) GTEST_SKIP() << cli.string() << " is not built";
  ScratchDirectory scratch;
  const std::string output = scratch.File("out.txt").string();
  const auto run = [&](const std::vector<std::string>& arguments) {
    std::string commandLine = "\"" + cli.string() + "\"";
    for (const std::string& argument : arguments) commandLine += " \"" + argument + "\"";
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE out = ::CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    testing::CommandOutput result;
    if (::CreateProcessA(cli.string().c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                         &startup, &process)) {
      if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 124);  // it waited on the path
        ::WaitForSingleObject(process.hProcess, INFINITE);
      }
      DWORD code = 0;
      ::GetExitCodeProcess(process.hProcess, &code);
      result.exitCode = static_cast<int>(code);
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    ::CloseHandle(out);
    const std::vector<std::uint8_t> bytes = testing::ReadWholeFile(output);
    result.output.assign(bytes.begin(), bytes.end());
    return result;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"info", "@"},
      {"blocks", "list", "@"},
      {"files", "ls", "@", "--volume"},
      {"list", "--image", "@"},
      {"floppy", "@", "--type", "1.44M", "--size", "1440K", "--yes"},
  };
  for (const std::string& path : {pipe_, std::string("NUL"), std::string("CON")}) {
    for (std::vector<std::string> arguments : commands) {
      std::replace(arguments.begin(), arguments.end(), std::string("@"), path);
      SCOPED_TRACE(arguments[0] + " " + arguments[1] + " on " + path);
      const testing::CommandOutput out = run(arguments);
      EXPECT_EQ(out.exitCode, 1) << "(124: it waited on the path) " << out.output;
      EXPECT_EQ(out.output, "quorvex-cli: cannot open " + path + ": is not a disk image or a disk\n");
    }
  }
}

class RecordingSink final : public DeviceNotificationSink {
 public:
  void DeviceArrived(const DeviceNotice& notice) override { notices.push_back("arrived " + notice.node); }
  void DeviceRemoved(const DeviceNotice& notice) override { notices.push_back("removed " + notice.node); }
  std::vector<std::string> notices;  // only the watcher's thread writes, while the test waits in SendMessage
};

// The system's volume notices, as Windows sends them to the watcher's message-only window.
TEST(Win32ImageTest, TheDeviceWatcherPassesVolumeArrivalsAndRemovalsOn) {
  RecordingSink sink;
  win32::DeviceWatcher watcher(sink);
  if (watcher.StartError() != 0) GTEST_SKIP() << "no device notifications here (" << watcher.StartError() << ")";
  const HWND window = ::FindWindowExA(HWND_MESSAGE, nullptr, "QuorvexDeviceWatcher", nullptr);
  ASSERT_NE(window, nullptr);
  std::vector<std::uint8_t> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + 64, 0);
  auto* notice = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
  notice->dbcc_size = static_cast<DWORD>(bytes.size());
  notice->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  const char name[] = "\\\\?\\STORAGE#Volume#1";
  std::memcpy(bytes.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name), name, sizeof name);
  ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(notice));
  ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(notice));
  ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);  // not a volume's: nothing
  EXPECT_EQ(sink.notices, (std::vector<std::string>{"arrived \\\\?\\STORAGE#Volume#1", "removed \\\\?\\STORAGE#Volume#1"}));
}

}  // namespace
}  // namespace quorvex

// Recorded Win32 answers behind the layer's seam: devices by path with their storage
// answers, drive letters, device sets with their registry properties, the registry and
// file copies, every call written to a log the tests read back.
#pragma once

#include <cstdint>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/win32_calls.h"

namespace quorvex::testing {

struct RecordedDevice {
  // What the storage controls answer; nothing: the control fails with `failure`.
  std::optional<std::vector<std::uint8_t>> descriptor{};
  std::optional<std::pair<std::uint32_t, std::uint32_t>> deviceNumber{};  // type, number
  std::optional<std::array<std::uint8_t, 8>> capacity{};
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> partitions{};  // start, length in bytes
  bool lockRefused = false;  // another program has the volume open
  std::optional<std::uint32_t> filterAnswer{};  // the driver's byte count for each of its controls
  std::uint32_t failure = 1;                  // ERROR_INVALID_FUNCTION
  std::uint32_t fileType = 1;                 // FILE_TYPE_DISK; a pipe is 3, NUL or a console 2
};

struct RecordedDeviceEntry {
  std::string objectName{};  // SPDRP_PHYSICAL_DEVICE_OBJECT_NAME
  std::string interfacePath{};
  std::optional<std::vector<std::uint8_t>> upperFilters{};
  std::uint32_t upperFiltersType = 7;
  bool detailFails = false;
  bool setFiltersFails = false;
  bool installerFails = false;
  std::uint32_t installFlags = 0;
};

struct SentControl {
  std::string path;
  std::uint32_t code = 0;
  std::vector<std::uint8_t> in;
  std::size_t outBytes = 0;
  bool sameBuffer = false;
};

class RecordedWin32 final : public win32::Win32Calls {
 public:
  // Handles far from any a Windows process is given.
  static constexpr win32::Handle kFirstHandle = 0x7A000000;

  std::map<std::string, RecordedDevice> devices;  // by path, "\\.\E:"
  std::string driveStrings;                       // "C:\\\0E:\\\0"
  std::map<std::string, std::uint64_t> volumeBytes;
  std::map<std::string, std::string> dosDevices;
  std::string windowsDirectory = "C:\\windows";
  // Device sets: by interface class (data1 of its GUID), 0 for every class.
  std::map<std::uint32_t, std::vector<RecordedDeviceEntry>> classes;
  bool classDevsFail = false;
  bool copySucceeds = true;

  // What was asked.
  std::vector<std::string> log;
  std::vector<SentControl> controls;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> values;  // name, data
  std::vector<std::uint32_t> valueTypes;
  std::vector<std::uint32_t> classDevsFlags;
  std::vector<std::size_t> layoutBuffers;
  std::vector<std::string> opens;  // "<path> <access> <share> <disposition> <attributes>" in hex
  std::map<win32::Handle, std::string> open;  // handles not closed yet

  std::uint32_t LastError() override { return lastError_; }
  win32::Handle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                           std::uint32_t attributes) override;
  bool CloseHandle(win32::Handle handle) override;
  std::uint32_t GetFileType(win32::Handle handle) override;
  bool DeviceIoControl(win32::Handle handle, std::uint32_t code, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out, std::uint32_t& returned) override;
  std::uint32_t GetLogicalDriveStrings(std::span<char> buffer) override;
  bool GetDiskFreeSpaceEx(const std::string& root, std::uint64_t& totalBytes) override;
  bool QueryDosDevice(const std::string& name, std::size_t capacity, std::string& target) override;
  std::string GetWindowsDirectory() override { return windowsDirectory; }
  win32::Handle GetClassDevs(const win32::Guid* classGuid, std::uint32_t flags) override;
  bool EnumDeviceInterfaces(win32::Handle list, const win32::Guid& interfaceClass, std::uint32_t index,
                            win32::InterfaceRef& found) override;
  bool GetDeviceInterfaceDetail(win32::Handle list, const win32::InterfaceRef& entry, std::size_t detailBytes,
                                std::string& devicePath, win32::DeviceRef& device) override;
  bool EnumDeviceInfo(win32::Handle list, std::uint32_t index, win32::DeviceRef& device) override;
  bool GetDeviceRegistryProperty(win32::Handle list, const win32::DeviceRef& device, std::uint32_t property,
                                 std::uint32_t& type, std::span<std::uint8_t> buffer, std::uint32_t& size) override;
  bool SetDeviceRegistryProperty(win32::Handle list, const win32::DeviceRef& device, std::uint32_t property,
                                 std::span<const std::uint8_t> data) override;
  bool SetPropertyChangeParams(win32::Handle list, const win32::DeviceRef& device, std::uint32_t stateChange,
                               std::uint32_t scope, std::uint32_t hardwareProfile) override;
  bool CallClassInstaller(std::uint32_t function, win32::Handle list, const win32::DeviceRef& device) override;
  bool GetDeviceInstallFlags(win32::Handle list, const win32::DeviceRef& device, std::uint32_t& flags) override;
  bool DestroyDeviceInfoList(win32::Handle list) override;
  bool CopyFile(const std::string& from, const std::string& to, bool failIfExists) override;
  bool CreateMachineKey(const std::string& path, win32::Handle& key) override;
  bool SetRegistryValue(win32::Handle key, const std::string& name, std::uint32_t type,
                        std::span<const std::uint8_t> data) override;
  bool CloseKey(win32::Handle key) override;

  // The log lines that start with `prefix`.
  std::vector<std::string> LogOf(const std::string& prefix) const;

 private:
  bool Fail(std::uint32_t error) {
    lastError_ = error;
    return false;
  }
  RecordedDeviceEntry* EntryOf(win32::Handle list, const win32::DeviceRef& device);

  std::uint32_t lastError_ = 0;
  win32::Handle next_ = kFirstHandle;
  std::map<win32::Handle, std::uint32_t> lists_;  // device set -> class key
};

// A STORAGE_DEVICE_DESCRIPTOR answer: bus type, vendor and product at their offsets
// (nothing: offset 0).
std::vector<std::uint8_t> DescriptorAnswer(std::uint32_t busType, std::optional<std::string> vendor,
                                           std::optional<std::string> product);

}  // namespace quorvex::testing

// The Win32 calls of the platform layer as one thin interface, so that the layer's logic
// (what it asks, with which sizes and codes, and what it makes of the answers) runs
// against recorded answers in tests, where Wine cannot reach a real USB disk. Each method
// is one system call; `SystemWin32()` makes them for real. Every failing call leaves its
// code for `LastError()`, as GetLastError would.
//
// Nothing here includes <windows.h>: the codes and sizes the layer uses are its own
// constants (win32_codes.h), checked against the SDK's where the real calls are made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quorvex::win32 {

// A HANDLE, HDEVINFO or HKEY as a number; kInvalidHandle is INVALID_HANDLE_VALUE.
using Handle = std::uintptr_t;
inline constexpr Handle kInvalidHandle = ~Handle{0};

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// A device of a device-information set (SP_DEVINFO_DATA) or one of its interfaces
// (SP_DEVICE_INTERFACE_DATA), kept as the bytes the system filled in.
struct DeviceRef {
  std::array<std::uint8_t, 32> bytes{};
};
struct InterfaceRef {
  std::array<std::uint8_t, 32> bytes{};
};

class Win32Calls {
 public:
  virtual ~Win32Calls() = default;

  virtual std::uint32_t LastError() = 0;

  // Files and devices.
  virtual Handle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t share,
                            std::uint32_t disposition, std::uint32_t attributes) = 0;
  virtual bool CloseHandle(Handle handle) = 0;
  // GetFileType of an open handle: kFileTypeDisk for a disk or a file on one.
  virtual std::uint32_t GetFileType(Handle handle) = 0;
  // DeviceIoControl without an overlapped structure; `in` and `out` may be the same memory.
  virtual bool DeviceIoControl(Handle handle, std::uint32_t code, std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out, std::uint32_t& returned) = 0;

  // Volumes. GetLogicalDriveStringsA into `buffer`: the length it returns (0 on failure).
  virtual std::uint32_t GetLogicalDriveStrings(std::span<char> buffer) = 0;
  // GetDiskFreeSpaceExA asking for the total bytes only.
  virtual bool GetDiskFreeSpaceEx(const std::string& root, std::uint64_t& totalBytes) = 0;
  // QueryDosDeviceA into a buffer of `capacity` characters: the first target.
  virtual bool QueryDosDevice(const std::string& name, std::size_t capacity, std::string& target) = 0;
  virtual std::string GetWindowsDirectory() = 0;  // empty when the call fails

  // The Setup API. A class GUID of nullptr asks for every class (with DIGCF_ALLCLASSES).
  virtual Handle GetClassDevs(const Guid* classGuid, std::uint32_t flags) = 0;
  virtual bool EnumDeviceInterfaces(Handle list, const Guid& interfaceClass, std::uint32_t index,
                                    InterfaceRef& found) = 0;
  // SetupDiGetDeviceInterfaceDetailA into a buffer of `detailBytes`: the device path and
  // the interface's device.
  virtual bool GetDeviceInterfaceDetail(Handle list, const InterfaceRef& entry, std::size_t detailBytes,
                                        std::string& devicePath, DeviceRef& device) = 0;
  virtual bool EnumDeviceInfo(Handle list, std::uint32_t index, DeviceRef& device) = 0;
  // SetupDiGetDeviceRegistryPropertyA into `buffer`: the value's type and its size.
  virtual bool GetDeviceRegistryProperty(Handle list, const DeviceRef& device, std::uint32_t property,
                                         std::uint32_t& type, std::span<std::uint8_t> buffer,
                                         std::uint32_t& size) = 0;
  // SetupDiSetDeviceRegistryPropertyA; empty data deletes the value.
  virtual bool SetDeviceRegistryProperty(Handle list, const DeviceRef& device, std::uint32_t property,
                                         std::span<const std::uint8_t> data) = 0;
  // SetupDiSetClassInstallParamsA with an SP_PROPCHANGE_PARAMS for DIF_PROPERTYCHANGE.
  virtual bool SetPropertyChangeParams(Handle list, const DeviceRef& device, std::uint32_t stateChange,
                                       std::uint32_t scope, std::uint32_t hardwareProfile) = 0;
  virtual bool CallClassInstaller(std::uint32_t function, Handle list, const DeviceRef& device) = 0;
  // SetupDiGetDeviceInstallParamsA: the Flags of the SP_DEVINSTALL_PARAMS_A.
  virtual bool GetDeviceInstallFlags(Handle list, const DeviceRef& device, std::uint32_t& flags) = 0;
  virtual bool DestroyDeviceInfoList(Handle list) = 0;

  // Files and the registry for the filter service.
  virtual bool CopyFile(const std::string& from, const std::string& to, bool failIfExists) = 0;
  // RegCreateKeyA under HKEY_LOCAL_MACHINE.
  virtual bool CreateMachineKey(const std::string& path, Handle& key) = 0;
  virtual bool SetRegistryValue(Handle key, const std::string& name, std::uint32_t type,
                                std::span<const std::uint8_t> data) = 0;
  virtual bool CloseKey(Handle key) = 0;
};

// The real calls; one object for the process.
Win32Calls& SystemWin32();

}  // namespace quorvex::win32

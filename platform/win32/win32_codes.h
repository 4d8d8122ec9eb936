// The Win32 codes, flags and structure sizes the platform layer passes, as its own
// constants; win32_calls.cpp checks each against the SDK's headers at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_calls.h"

namespace quorvex::win32 {

// CreateFileA.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kShareRead = 0x1;
inline constexpr std::uint32_t kShareWrite = 0x2;
inline constexpr std::uint32_t kShareDelete = 0x4;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kAttributeNormal = 0x80;
// GetFileType: a disk or a file on one; anything else (a pipe, a console, NUL) is no disk.
inline constexpr std::uint32_t kFileTypeDisk = 0x1;

// Error codes.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;

// Storage I/O controls.
inline constexpr std::uint32_t kIoctlStorageQueryProperty = 0x2D1400;
inline constexpr std::uint32_t kIoctlStorageGetDeviceNumber = 0x2D1080;
inline constexpr std::uint32_t kIoctlScsiPassThrough = 0x4D004;
inline constexpr std::uint32_t kIoctlDiskGetDriveLayout = 0x7400C;
inline constexpr std::uint32_t kFsctlLockVolume = 0x90018;
inline constexpr std::uint32_t kFsctlUnlockVolume = 0x9001C;
inline constexpr std::uint32_t kFsctlDismountVolume = 0x90020;

// The filter driver's four private controls: device type 0, function 0x400,
// FILE_ANY_ACCESS, transfer methods 0 to 3.
inline constexpr std::uint32_t kIoctlSelectBlock = 0x1000;
inline constexpr std::uint32_t kIoctlConfigureBlocks = 0x1001;
inline constexpr std::uint32_t kIoctlProbeFilter = 0x1002;
inline constexpr std::uint32_t kIoctlQueryCurrentBlock = 0x1003;
// What the driver returns as the byte count of the probe when it serves the disk; the
// driver and the program agree on it.
inline constexpr std::uint32_t kFilterPresenceAnswer = 0x5146;

// Sizes of the storage answers.
inline constexpr std::size_t kStoragePropertyQueryBytes = 12;
inline constexpr std::size_t kStorageDescriptorBufferBytes = 551;
inline constexpr std::size_t kDeviceNumberBytes = 12;
inline constexpr std::uint32_t kFileDeviceDisk = 7;
inline constexpr std::size_t kDriveLayoutHeaderBytes = 8;
inline constexpr std::size_t kPartitionEntryBytes = 32;

// The Setup API.
inline constexpr std::uint32_t kDigcfDefault = 0x1;
inline constexpr std::uint32_t kDigcfPresent = 0x2;
inline constexpr std::uint32_t kDigcfAllClasses = 0x4;
inline constexpr std::uint32_t kDigcfProfile = 0x8;
inline constexpr std::uint32_t kDigcfDeviceInterface = 0x10;
inline constexpr std::uint32_t kSpdrpUpperFilters = 0x11;
inline constexpr std::uint32_t kSpdrpPhysicalDeviceObjectName = 0xE;
inline constexpr std::uint32_t kDifPropertyChange = 0x12;
inline constexpr std::uint32_t kDicsStart = 4;
inline constexpr std::uint32_t kDicsStop = 5;
inline constexpr std::uint32_t kDicsFlagConfigSpecific = 2;
inline constexpr std::uint32_t kDiNeedReboot = 0x100;
inline constexpr std::uint32_t kDiNeedRestart = 0x80;
inline constexpr std::size_t kInterfaceDetailBytes = 2048;
inline constexpr std::size_t kDeviceObjectNameBytes = 100;

// Registry value types.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

// Interface classes.
inline constexpr Guid kGuidDevinterfaceDisk{0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid kGuidDevinterfaceVolume{0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr Guid kGuidDevinterfaceStoragePort{0x2ACCFE60, 0xC130, 0x11D2, {0xB0, 0x82, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
// The class the filter search walks last, as an interface class.
inline constexpr Guid kGuidFilterSearchClass{0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

}  // namespace quorvex::win32

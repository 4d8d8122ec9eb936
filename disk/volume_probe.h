// What a disk or volume is, before anything is written to it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "disk/boot_sector.h"
#include "disk/sector_backend.h"
#include "disk/sector_device.h"

namespace quorvex {

// The FAT type of a boot sector by the cluster-count rule; FatNone without the 55 AA
// signature, a sector size or a cluster size.
FatType ClassifyBootSector(std::span<const std::uint8_t> bootSector);
// Opens the volume by name (read-only), reads sector 0, classifies it and closes it.
FatType ProbeFatType(std::string_view volumeName);
// The same for the volume that starts at `sector` of the named disk (its first partition,
// say); FatNone past sector 0xFFFFFFFF or when the sector cannot be read.
FatType ProbeFatTypeAt(std::string_view diskName, std::uint64_t sector);

bool QueryStorageDescriptor(SectorDevice& device, StorageDescriptor& descriptor);

// Drive-layout buffer sizes: room for four entries, growing by 128 bytes up to 2,472.
inline constexpr std::size_t kFirstLayoutBufferBytes = 136;
inline constexpr std::size_t kSecondLayoutBufferBytes = 296;
inline constexpr std::size_t kLayoutBufferGrowth = 128;
inline constexpr std::size_t kLastLayoutBufferBytes = 2472;

// Why a capacity probe answered 0 when no system call failed (errno values, so one text
// table serves them): the medium holds no whole sector, or its last block is the 32-bit
// limit (2 TiB or more of 512-byte sectors) and the count wrapped; or the device answered
// no capacity without saying why.
// (A C library without ENOMEDIUM, Windows', says ENXIO: no such device.)
#ifdef ENOMEDIUM
inline constexpr int kErrorDiskEmpty = ENOMEDIUM;
#else
inline constexpr int kErrorDiskEmpty = ENXIO;
#endif
inline constexpr int kErrorDiskTooLarge = EOVERFLOW;
inline constexpr int kErrorNoCapacity = EIO;
// Why a path is refused before anything is read from it: it names neither a regular file
// nor a block device (a pipe, a socket, a character device such as /dev/null or NUL, a
// console), which no job opens as a disk; a folder is EISDIR.
// (A C library without ENOTBLK, Windows', says ENODEV, which no Win32 code is turned into.)
#ifdef ENOTBLK
inline constexpr int kErrorNotADisk = ENOTBLK;
#else
inline constexpr int kErrorNotADisk = ENODEV;
#endif

// The sentences for the refusals a disk probe makes without a failed system call (an
// empty medium, a capacity past 32 bits); nothing for other codes.
const char* DescribeDiskFailure(int code);
// Those and the refusal of a path that is no disk and no image (kErrorNotADisk): the
// sentences for every refusal made without a failed system call, which the hosts' error
// texts give in place of the system's words.
const char* DescribeRefusal(int code);
// The sentences every platform gives an open failure alike (the refusals above, a missing
// device, a folder, a name too long, a read-only device); nothing for the codes whose words
// are the platform's own (busy, no rights) or the system's. `rawDisk`: what was opened is a
// disk's name or node (/dev/sdz, \\.\PhysicalDrive9), so a missing one is no such disk.
const char* DescribeCommonOpenFailure(int code, bool rawDisk = false);

// Capacity by READ CAPACITY(10), first partition from the drive layout. The sector count
// is always written (0 when the capacity query fails); the other outputs only when their
// query succeeds. Answers the sector count; when it is 0 the last system error says why
// (never 0). The device is opened read-only.
std::uint32_t ProbeDiskCapacity(std::string_view driveName, std::uint32_t& bytesPerSector,
                                std::uint32_t& sectorCount, std::uint64_t& firstPartitionStart,
                                std::uint64_t& firstPartitionLength);

// The same answers as one value, with why the count is 0 (never 0 then) kept beside them.
struct DiskCapacity {
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorCount = 0;
  std::uint64_t firstPartitionStart = 0;  // sectors of 512 bytes
  std::uint64_t firstPartitionLength = 0;
  int error = 0;
};
DiskCapacity ProbeDiskCapacity(std::string_view driveName);

// How a disk without the platform's partition query answers the layout: entry 0 of a
// valid partition table in sector 0, or else the whole disk from sector 0 (a superfloppy,
// which is how a disk laid out as floppy blocks is reported).
PartitionExtent FirstPartitionOfSector0(std::span<const std::uint8_t> sector0,
                                        std::uint64_t diskBytes);

}  // namespace quorvex

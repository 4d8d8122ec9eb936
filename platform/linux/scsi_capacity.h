// SCSI READ CAPACITY(10) through the kernel's pass-through (SG_IO) on an open disk.
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstdint>
#include <span>

namespace quorvex {

inline constexpr std::uint8_t kReadCapacity10Opcode = 0x25;
inline constexpr unsigned char kReadCapacity10CdbLength = 10;
inline constexpr unsigned kReadCapacity10DataLength = 8;
inline constexpr unsigned kReadCapacity10TimeoutMs = 2000;

// The request as it goes to the kernel: the command block, the 8-byte data area (zeroed,
// so a device that refuses the command answers zeros) and a sense area that is not asked
// for. The pass-through addresses the device by the open descriptor, so there is no
// path, target or unit to set.
struct ReadCapacity10Request {
  std::array<std::uint8_t, kReadCapacity10CdbLength> cdb{};
  std::array<std::uint8_t, kReadCapacity10DataLength> data{};
  std::array<std::uint8_t, 32> sense{};
  sg_io_hdr_t header{};
};

// Fills `request` for READ CAPACITY(10). The header points into `request` itself.
void PrepareReadCapacity10(ReadCapacity10Request& request);

enum class CapacityQuery {
  Answered,       // the call went through; `answer` holds the data area, status unexamined
  NoPassThrough,  // the device takes no SCSI commands at all (a loop device, a regular file)
  Failed,         // the call failed; the last system error says why
};

CapacityQuery SendReadCapacity10(int fd, std::array<std::uint8_t, 8>& answer);

// The answer's last logical block address (bytes 0-3) and block length (bytes 4-7),
// big-endian, as the sector count (last block + 1, in 32 bits) and the sector size.
struct CapacityFigures {
  std::uint32_t sectorCount = 0;
  std::uint32_t bytesPerSector = 0;
};
CapacityFigures DecodeReadCapacity10(std::span<const std::uint8_t, 8> answer);

// The answer a disk of `sizeBytes` in blocks of `blockLength` gives; the last block
// address saturates at 0xFFFFFFFF as READ CAPACITY(10) does. False for an empty disk.
bool EncodeReadCapacity10(std::uint64_t sizeBytes, std::uint32_t blockLength,
                          std::array<std::uint8_t, 8>& answer);

// SG_IO first; a device without pass-through answers from the kernel's own size.
// False when the query failed (the sector count is then 0).
bool ReadCapacity10OrKernelSize(int fd, std::uint64_t kernelSizeBytes, std::uint32_t logicalBlockSize,
                                std::array<std::uint8_t, 8>& answer);

}  // namespace quorvex

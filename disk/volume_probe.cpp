/*
 * Answers what a disk or volume holds by opening it read-only, asking its backend or reading one
 * sector, and closing it again. The FAT probes reduce a boot sector to a type, and the capacity
 * probe combines two independent queries, whose failures are kept apart through the thread's last
 * error. The Describe functions turn such codes into sentences, each trying the narrower table
 * before its own. FirstPartitionOfSector0 works on bytes already read and touches no device.
 */
#include "disk/volume_probe.h"

#include <array>
#include <vector>

#include "disk/bytes.h"
#include "disk/fat_fields.h"
#include "disk/trace.h"

namespace quorvex {
namespace {


// Master boot record partition table.
constexpr std::size_t kPartitionTableOffset = 0x1BE;
constexpr std::size_t kPartitionEntrySize = 16;
constexpr std::size_t kPartitionEntries = 4;

// Tells a volume's boot sector from a partition table, as both can end in 55 AA. A volume needs a
// jump opcode, legal sector and cluster sizes, one or two FATs and at least one reserved sector,
// which boot code in a partition sector is unlikely to imitate all at once.
bool LooksLikeFatBootSector(const BiosParameterBlock& bpb) {
  return (bpb.jump == 0xEB || bpb.jump == 0xE9) && IsValidSectorSize(bpb.bytesPerSector) &&
         IsValidClusterSize(bpb.sectorsPerCluster) && bpb.fatCount >= 1 && bpb.fatCount <= 2 &&
         bpb.reservedSectors != 0;
}

}  // namespace

FatType ClassifyBootSector(std::span<const std::uint8_t> bootSector) {
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(bootSector);
  if (!bpb || !bpb->HasBootSignature()) return FatNone;
  return bpb->Kind();
}

FatType ProbeFatType(std::string_view volumeName) { return ProbeFatTypeAt(volumeName, 0); }

// FatNone covers a disk that does not open, a sector that cannot be read and a sector that is no
// FAT boot sector, so the result alone does not tell them apart.
FatType ProbeFatTypeAt(std::string_view diskName, std::uint64_t sector) {
  // The read takes a 32-bit sector number; without this test 0x100000000 would be cut to 0 and the
  // wrong sector classified.
  if (sector > 0xFFFFFFFFu) return FatNone;
  SectorDevice device = OpenSectorDevice(diskName, OpenMode::ReadOnly);
  if (!device) return FatNone;
  std::array<std::uint8_t, kSectorSize> bootSector{};
  const SectorResult result = ReadSectors(device, 1, static_cast<std::uint32_t>(sector), bootSector);
  static_cast<void>(CloseSectorDevice(device));  // read only: nothing to flush
  if (result != SectorResult::Ok) return FatNone;
  return ClassifyBootSector(bootSector);
}

bool QueryStorageDescriptor(SectorDevice& device, StorageDescriptor& descriptor) {
  if (!device) return false;
  return device.Backend().QueryStorageDescriptor(descriptor);
}

std::uint32_t ProbeDiskCapacity(std::string_view driveName, std::uint32_t& bytesPerSector,
                                std::uint32_t& sectorCount, std::uint64_t& firstPartitionStart,
                                std::uint64_t& firstPartitionLength) {
  SectorDevice device = OpenSectorDevice(driveName, OpenMode::ReadOnly);
  if (!device) {
    sectorCount = 0;
    return 0;
  }
  std::array<std::uint8_t, 8> answer{};
  // Clears any older code, so that a nonzero one after a refused query belongs to that query and 0
  // means it gave no reason.
  SetLastSystemError(0);
  // The answer is two big-endian words, the last block's number and the block size: 2,879 and 512
  // mean 2,880 sectors of 512 bytes.
  if (device.Backend().ReadCapacity10(answer)) {
    // The SCSI status is not examined: a refused command leaves zeros, giving 1 and 0.
    sectorCount = GetBe32(answer, 0) + 1;
    bytesPerSector = GetBe32(answer, 4);
    // The last block 0xFFFFFFFF is a disk of 2 TiB or more whose count wraps to 0.
    if (sectorCount == 0) SetLastSystemError(kErrorDiskTooLarge);
  } else {
    sectorCount = 0;
    if (LastSystemError() == 0) SetLastSystemError(kErrorNoCapacity);
  }
  // Saved here because the layout queries and the close below may record codes of their own.
  const int capacityError = LastSystemError();

  std::size_t bufferBytes = kFirstLayoutBufferBytes;
  // Tries 136 bytes, then 296, 424 and so on up to 2,472, 19 sizes at most. An answer that is
  // neither Done nor Failed asks for the next size; running out leaves the partition outputs as
  // they were.
  while (bufferBytes <= kLastLayoutBufferBytes) {
    PartitionExtent first;
    const LayoutAnswer layout = device.Backend().QueryDriveLayout(bufferBytes, first);
    if (layout == LayoutAnswer::Done) {
      // The layout is in bytes and the outputs in 512-byte sectors: an offset of 1,048,576 becomes
      // 2,048.
      firstPartitionStart = first.startingOffset / kSectorSize;
      firstPartitionLength = first.partitionLength / kSectorSize;
      DebugTrace(" StartingOffset:%lx,PartitionLength:%lx",
                 static_cast<unsigned long>(firstPartitionStart & 0xFFFFFFFFu),
                 static_cast<unsigned long>(firstPartitionLength & 0xFFFFFFFFu));
      break;
    }
    if (layout == LayoutAnswer::Failed) break;
    bufferBytes = bufferBytes == kFirstLayoutBufferBytes ? kSecondLayoutBufferBytes
                                                         : bufferBytes + kLayoutBufferGrowth;
  }
  static_cast<void>(CloseSectorDevice(device));  // read only: nothing to flush
  // The caller reads why a zero count came back from the capacity query, not the layout's.
  if (sectorCount == 0) SetLastSystemError(capacityError);
  return sectorCount;
}

const char* DescribeDiskFailure(int code) {
  switch (code) {
    case kErrorDiskEmpty:
      return "the disk is empty";
    case kErrorDiskTooLarge:
      return "disks of 2 TiB or more are not supported";
    default:
      return nullptr;
  }
}

const char* DescribeRefusal(int code) {
  // The narrower table goes first and its sentence wins; a null pointer means the caller must find
  // words elsewhere.
  if (const char* described = DescribeDiskFailure(code)) return described;
  return code == kErrorNotADisk ? "is not a disk image or a disk" : nullptr;
}

const char* DescribeCommonOpenFailure(int code, bool rawDisk) {
  if (const char* described = DescribeRefusal(code)) return described;
  switch (code) {
    case ENOENT:
      return rawDisk ? "no such disk" : "no such file or device";
    case EISDIR:
      return "is a directory, not a disk or image";
    case ENAMETOOLONG:
      return "the device name is too long";
    case EROFS:
      return "the device is read-only";
    default:
      return nullptr;
  }
}

DiskCapacity ProbeDiskCapacity(std::string_view driveName) {
  DiskCapacity capacity;
  if (ProbeDiskCapacity(driveName, capacity.bytesPerSector, capacity.sectorCount, capacity.firstPartitionStart,
                        capacity.firstPartitionLength) == 0) {
    // Copied at once, before another call on this thread can replace it. With a nonzero count the
    // field keeps its 0.
    capacity.error = LastSystemError();
  }
  return capacity;
}

PartitionExtent FirstPartitionOfSector0(std::span<const std::uint8_t> sector0,
                                        std::uint64_t diskBytes) {
  const PartitionExtent wholeDisk{0, diskBytes};
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(sector0);
  // Without a signature there is no table to read, and in a volume's own boot sector the table's
  // place holds boot code, so both count as one whole-disk extent.
  if (!bpb || !bpb->HasBootSignature() || LooksLikeFatBootSector(*bpb)) {
    return wholeDisk;
  }
  const std::uint64_t diskSectors = diskBytes / kSectorSize;
  // All four status bytes must be 00 or 80, even though just entry 0 is used: one odd value shows
  // that these bytes are not a partition table.
  for (std::size_t i = 0; i < kPartitionEntries; ++i) {
    const std::uint8_t status = sector0[kPartitionTableOffset + i * kPartitionEntrySize];
    if (status != 0x00 && status != 0x80) return wholeDisk;
  }
  const auto entry0 = sector0.subspan(kPartitionTableOffset, kPartitionEntrySize);
  const std::uint8_t type = entry0[4];
  const std::uint64_t start = GetLe32(entry0, 8);
  const std::uint64_t length = GetLe32(entry0, 12);
  // Both numbers were widened from 32 bits, so the sum cannot wrap. Start 63 with length 2,097,089
  // just fits a disk of 2,097,152 sectors; one sector more falls back to the whole disk.
  if (type == 0 || start == 0 || length == 0 || start + length > diskSectors) return wholeDisk;
  return {start * kSectorSize, length * kSectorSize};
}

}  // namespace quorvex

/*
 * Lays an empty FAT12 floppy onto a device from a given start sector. The sector positions and
 * counts come from the geometry entry of the chosen format. WriteFloppyHoldingBootSector checks
 * its input, builds the boot sector in memory, zeroes its place on the device, writes FATs, root
 * directory and label, and hands the built sector back. PutBootSectorLast then flushes and writes
 * it. A caller that runs the two steps itself must keep that order and use the same start sector
 * for both.
 */
#include "fat12/floppy_writer.h"

#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/digest.h"
#include "disk/fat_fields.h"
#include "disk/trace.h"

namespace quorvex {
namespace {

// The blanks belong to the values: these fields have fixed widths of 8, 11 and 8 bytes, and
// PutText is given no width to pad to.
constexpr std::string_view kOemName = "MSDOS5.0";
constexpr std::string_view kNoNameLabel = "NO NAME    ";
constexpr std::string_view kFileSystemType = "FAT12   ";

}  // namespace

// The match is exact, case included: "1.44M" is found, "1.44m" gives nothing.
std::optional<FloppyType> FloppyTypeOfName(std::string_view name) {
  for (const FloppyGeometry& geometry : kFloppyGeometries) {
    if (geometry.name == name) return geometry.type;
  }
  return std::nullopt;
}

BootProgram FloppyBootProgram() { return BootProgramA(); }

// `format` must be one of the three sizes, because GeometryOf indexes the table with it unchecked.
std::array<std::uint8_t, kSectorSize> BuildFloppyBootSector(FloppyType format,
                                                            std::string_view label,
                                                            BootProgram bootProgram) {
  const FloppyGeometry& geometry = GeometryOf(format);
  std::array<std::uint8_t, kSectorSize> sector{};
  sector[0x00] = 0xEB;  // short jump to the boot program at 0x3E
  // The displacement counts from the end of the two-byte jump: 2 + 0x3C = 0x3E.
  sector[0x01] = 0x3C;
  sector[0x02] = 0x90;
  PutText(sector, 0x03, kOemName);
  PutLe16(sector, kBpbBytsPerSec, kSectorSize);
  sector[kBpbSecPerClus] = geometry.sectorsPerCluster;
  PutLe16(sector, kBpbRsvdSecCnt, kFloppyReservedSectors);
  sector[kBpbNumFats] = kFloppyFats;
  PutLe16(sector, kBpbRootEntCnt, geometry.rootEntries);
  // The largest format has 2880 sectors, so the count fits 16 bits and the 32-bit total below
  // stays 0.
  PutLe16(sector, kBpbTotSec16, static_cast<std::uint16_t>(geometry.totalSectors));
  sector[kBpbMedia] = geometry.mediaByte;
  PutLe16(sector, kBpbFatSz16, geometry.sectorsPerFat);
  PutLe16(sector, kBpbSecPerTrk, geometry.sectorsPerTrack);
  PutLe16(sector, kBpbNumHeads, kFloppyHeads);
  PutLe32(sector, kBpbHiddSec, 0);  // 0 wherever the floppy starts
  PutLe32(sector, kBpbTotSec32, 0);
  sector[kBsDrvNum] = 0x00;
  sector[kBsBootSig] = kExtendedBootSignature;
  PutLe32(sector, kBsVolId, kVolumeSerialNumber);
  if (geometry.fixedNoNameLabel) {
    PutText(sector, kBsVolLab, kNoNameLabel);
  } else {
    // Blanks go in first, so a label shorter than 11 characters ends up padded and an empty one
    // leaves the field blank.
    PutText(sector, kBsVolLab, "           ");
    PutText(sector, kBsVolLab, label.substr(0, kMaxLabelLength));
  }
  PutText(sector, kBsFilSysType, kFileSystemType);
  // The whole program is copied, so it must fit between this offset and the end of the sector. The
  // signature is written afterwards and stands whatever the program holds there.
  std::copy(bootProgram.begin(), bootProgram.end(), sector.begin() + kBootProgramOffset);
  PutLe16(sector, kBootSignatureOffset, kBootSignature);
  return sector;
}

std::uint16_t DirectoryTime(const LocalTime& time) { return FatStampTime(time); }

std::uint16_t DirectoryDate(const LocalTime& time) { return FatStampDate(time); }

std::array<std::uint8_t, kSectorSize> BuildVolumeLabelSector(std::string_view label,
                                                             const LocalTime& time) {
  std::array<std::uint8_t, kSectorSize> sector{};
  // The name is padded with zero bytes, not blanks: the block scan reads the identifier
  // up to the first zero byte.
  PutText(sector, 0, label.substr(0, kMaxLabelLength));
  // The name takes at most bytes 0 to 10, so it cannot run into the attribute byte at 11.
  sector[kDirAttr] = kAttrVolumeId;
  PutLe16(sector, kDirWrtTime, DirectoryTime(time));
  PutLe16(sector, kDirWrtDate, DirectoryDate(time));
  return sector;
}

int WriteFloppy(SectorDevice& device, std::uint32_t startSector, FloppyType format,
                std::string_view label, const Clock& clock) {
  return WriteFloppyWithBootProgram(device, startSector, format, label, FloppyBootProgram(),
                                    clock);
}

std::optional<std::array<std::uint8_t, kSectorSize>> WriteFloppyHoldingBootSector(
    SectorDevice& device, std::uint32_t startSector, FloppyType format, std::string_view label,
    BootProgram bootProgram, const Clock& clock, bool fillData) {
  // Both refusals come before any transfer, so the device is still untouched. Exactly 11
  // characters are accepted.
  if (label.size() > kMaxLabelLength) return std::nullopt;
  // The code about to be written is checked once more before the first transfer.
  if (!IsIntactBootProgram(bootProgram)) {
    DebugTrace("Integrity check failed: %s", "boot program");
    SetLastSystemError(kErrorBuiltInDataDamaged);
    return std::nullopt;
  }
  const FloppyGeometry& geometry = GeometryOf(format);
  const bool traced = format == FloppyType::Size1440K;
  const std::uint32_t fatSectors = geometry.sectorsPerFat;
  const std::uint32_t rootSectors = RootDirectorySectors(geometry);

  const auto bootSector = BuildFloppyBootSector(format, label, bootProgram);
  if (traced) DebugTrace("StartingOffset:%u", startSector);
  // Zeros stand where the boot sector goes until the rest is on the medium: a floppy cut
  // off part-way then reads as no floppy, not as one with FATs and a root it lacks.
  static constexpr std::array<std::uint8_t, kSectorSize> kNotYetAFloppy{};
  // The flush puts the zeros on the medium ahead of the writes that follow.
  if (WriteSectors(device, 1, startSector, kNotYetAFloppy) != SectorResult::Ok ||
      FlushSectorDevice(device) != SectorResult::Ok) {
    TraceLastError("WriteDBR");
    return std::nullopt;
  }

  // The two FATs lie back to back, so one fill clears both: sectors 1 to 18 of a 1.44M floppy. A
  // zero entry marks a free cluster.
  if (FillSectors(device, startSector + 1, 2 * fatSectors, 0x00) != SectorResult::Ok) return std::nullopt;

  std::array<std::uint8_t, kSectorSize> fatHead{};
  // These three bytes hold the two reserved 12-bit entries: F0 FF FF reads as 0xFF0 for entry 0
  // and 0xFFF for entry 1. Files start at cluster 2.
  fatHead[0] = geometry.mediaByte;
  fatHead[1] = 0xFF;
  fatHead[2] = 0xFF;
  if (traced) DebugTrace("FirstFATSecNum:%u", startSector + 1);
  if (WriteSectors(device, 1, startSector + 1, fatHead) != SectorResult::Ok) {
    DebugTrace("Write first FAT failure!\n");
    return std::nullopt;
  }
  if (WriteSectors(device, 1, startSector + 1 + fatSectors, fatHead) != SectorResult::Ok) return std::nullopt;

  const std::uint32_t rootSector = startSector + 1 + 2 * fatSectors;
  if (traced) DebugTrace("RootDirSectNum:%u", rootSector);
  if (FillSectors(device, rootSector, rootSectors, 0x00) != SectorResult::Ok) return std::nullopt;

  if (!label.empty()) {
    // This replaces the first root sector, so it has to follow the fill above. The clock is asked
    // only when there is a label to stamp.
    const auto labelSector = BuildVolumeLabelSector(label, clock());
    if (WriteSectors(device, 1, rootSector, labelSector) != SectorResult::Ok) return std::nullopt;
  }
  if (fillData) FillFloppyData(device, startSector, format);
  return bootSector;
}

void FillFloppyData(SectorDevice& device, std::uint32_t startSector, FloppyType format) {
  const FloppyGeometry& geometry = GeometryOf(format);
  // The floppy's last sector is left as it was.
  const std::uint32_t dataSectors = geometry.totalSectors - FirstDataSector(geometry) - 1;
  static_cast<void>(FillSectors(device, startSector + FirstDataSector(geometry), dataSectors, kDataFillByte));
}

bool ZeroOldBootSector(SectorDevice& device, std::uint32_t startSector, bool& zeroed) {
  zeroed = false;
  std::array<std::uint8_t, kSectorSize> sector{};
  // A sector that reads well and has no signature is left alone. A failed read falls through to
  // the zeroing, since an old boot sector may still be there.
  if (ReadSectors(device, 1, startSector, sector) == SectorResult::Ok && !ParseBootSector(sector)->HasBootSignature()) {
    return true;
  }
  static constexpr std::array<std::uint8_t, kSectorSize> kNoBootSector{};
  zeroed = WriteSectors(device, 1, startSector, kNoBootSector) == SectorResult::Ok;
  return zeroed;
}

bool RetireBootSector(SectorDevice& device, std::uint32_t startSector) {
  bool zeroed = false;
  if (!ZeroOldBootSector(device, startSector, zeroed)) return false;
  // Without a write there is nothing to flush, and the answer is true at once.
  return !zeroed || FlushSectorDevice(device) == SectorResult::Ok;
}

bool PutBootSectorLast(SectorDevice& device, std::uint32_t startSector, std::span<const std::uint8_t> bootSector) {
  // A failed flush stops the chain before the boot sector is written, so it cannot land in front
  // of missing FATs. Its own write is not flushed here.
  if (FlushSectorDevice(device) != SectorResult::Ok || WriteSectors(device, 1, startSector, bootSector) != SectorResult::Ok) {
    TraceLastError("WriteDBR");
    return false;
  }
  return true;
}

int WriteFloppyWithBootProgram(SectorDevice& device, std::uint32_t startSector,
                               FloppyType format, std::string_view label,
                               BootProgram bootProgram, const Clock& clock) {
  // The fill is held back with false so that it runs after the boot sector is down.
  const auto bootSector = WriteFloppyHoldingBootSector(device, startSector, format, label, bootProgram, clock, false);
  if (!bootSector || !PutBootSectorLast(device, startSector, *bootSector)) return 0;
  // The floppy is complete; the data fill's outcome does not count.
  FillFloppyData(device, startSector, format);
  return 1;
}

}  // namespace quorvex

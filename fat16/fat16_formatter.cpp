#include "fat16/fat16_formatter.h"

#include <algorithm>
#include <cstdio>

#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/digest.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "fat12/bootable_floppy.h"
#include "fat12/floppy_writer.h"
#include "fat16/master_boot_record.h"

namespace quorvex {
namespace {

// The end cylinder is always 1023: its top two bits go above the sector number.
constexpr std::uint8_t kEndCylinderHighBits = 0xC0;
constexpr std::uint8_t kEndCylinderLow = 0xFF;

bool LayoutWritten(SectorDevice& device, FormatDiskRecord& disk, const UsbFormatOptions& options,
                   UsbFormatPageView& page, BootSectorImage& image, const UsbFormatContext& context) {
  if (!ValidUsbFormatOptions(options)) return false;
  ApplyDiskGeometry(disk, options);
  const std::uint32_t partitionStart = PartitionStartFor(options);
  if (options.dosBootable) {
    DebugTrace("DiskRestart;%x", 1u);
    DebugTrace("ModelSel:%d", static_cast<int>(options.bootMode));
  }
  const DosVersion dosVersion = DosVersionValue(options);
  const std::string_view title = TextIn(TextId::FormatUsbDiskTitle, context.language);

  // The layout is pure arithmetic, so it is known before the master boot record goes out.
  // A disk too small for it is refused untouched; a disk with too many clusters still gets
  // the master boot record first, as the hard-disk modes have always done.
  const auto refuse = [&](std::string_view notice) {
    page.SetStatusLine(notice);
    page.ShowMessageBox(notice, title, MessageIcon::Error, MessageButtons::Ok);
    return false;
  };
  // The code this format writes is checked once more before its first transfer.
  const bool withMasterBootRecord = options.dosBootable && options.bootMode != BootMode::Fdd;
  if (const std::optional<std::string_view> damaged =
          withMasterBootRecord && !IsIntactMasterBootCode() ? "master boot record code" : DamagedBootProgram()) {
    DebugTrace("Integrity check failed: %s", std::string(*damaged).c_str());
    return refuse(FormatText(TextId::BuiltInDataDamaged, std::string(*damaged).c_str()));
  }
  const LayoutVerdict verdict = BuildBootSector(partitionStart, dosVersion, options, disk, image);
  if (verdict.result == LayoutResult::TooSmall || verdict.result == LayoutResult::BeyondDisk) {
    return refuse(TextIn(TextId::TooSmallNotice, context.language));
  }
  // A bootable volume that would lack its system files is refused before anything is written.
  if (options.dosBootable && verdict.result == LayoutResult::Built) {
    const SystemFileReport check = CheckDosSystemFiles(dosVersion, image);
    if (!check.Ok()) return refuse(SystemFileFaultText(check, context.language));
  }
  // The partition ends where the volume does; with a chosen volume size the rest of the
  // disk is left as it was.
  const std::uint32_t volumeSectors =
      options.volumeSectors != 0 ? options.volumeSectors : disk.sectorCount - partitionStart;
  if (WritesMasterBootRecord(options) &&
      WriteMasterBootRecord(device, partitionStart, partitionStart + volumeSectors, disk.heads,
                            disk.sectorsPerTrack) != 1) {
    return false;
  }
  if (verdict.result == LayoutResult::TooManyClusters) {
    page.SetStatusLine(TextIn(TextId::OverLimitNotice, context.language));
    page.ShowMessageBox(SuggestionText(verdict, context.language), title, MessageIcon::Information,
                        MessageButtons::Ok);
    return false;
  }

  // Zeros stand where the boot sector goes until the volume is complete: a format cut off
  // part-way leaves no volume, rather than a boot sector in front of old FATs and root.
  static constexpr std::array<std::uint8_t, kSectorSize> kNotYetAVolume{};
  if (WriteSectors(device, 1, partitionStart, kNotYetAVolume) != SectorResult::Ok ||
      FlushSectorDevice(device) != SectorResult::Ok) {
    return false;
  }
  if (WriteFats(device, partitionStart, image, disk.plannedFatType) != 1) return false;
  if (WriteRootDirectory(device, partitionStart, options.label, image, context.clock) != 1) return false;

  if (options.fillDataArea) {
    const FillOutcome filled = FillDataArea(device, partitionStart, options.fillByte, image, context.fillProgress);
    if (filled.result != SectorResult::Ok) return refuse(FillStoppedText(filled, device.LastError().code, context.language));
  }
  if (options.dosBootable) {
    SystemFileReport copied;
    if (CopyDosSystemFiles(device, partitionStart, dosVersion, image, &copied) != 1) {
      return refuse(SystemFileFaultText(copied, context.language));
    }
  }

  // The boot sector last, behind a flush of the rest; success only for bytes on the medium.
  return FlushSectorDevice(device) == SectorResult::Ok &&
         WriteSectors(device, 1, partitionStart, image) == SectorResult::Ok &&
         FlushSectorDevice(device) == SectorResult::Ok;
}

}  // namespace

std::array<std::uint8_t, kSectorSize> BuildMasterBootRecord(std::uint32_t partitionStart, std::uint32_t sectorCount,
                                                            std::uint8_t heads, std::uint8_t sectorsPerTrack) {
  std::array<std::uint8_t, kSectorSize> sector{};
  const MasterBootCode code = MasterBootRecordCode();
  std::copy(code.begin(), code.end(), sector.begin());
  const std::span<std::uint8_t> entry = std::span(sector).subspan(kPartitionEntryOffset, 16);
  entry[0] = kActivePartition;
  entry[1] = 1;  // start head 1, sector 1, cylinder 0
  entry[2] = 0x01;
  entry[3] = 0x00;
  entry[4] = kPartitionTypeFat16;  // also for a FAT12 result
  entry[5] = static_cast<std::uint8_t>(heads - 1);
  entry[6] = static_cast<std::uint8_t>(sectorsPerTrack | kEndCylinderHighBits);
  entry[7] = kEndCylinderLow;
  PutLe32(entry, 8, partitionStart);
  PutLe32(entry, 12, sectorCount - partitionStart);
  PutLe16(sector, kBootSignatureOffset, kBootSignature);
  return sector;
}

int WriteMasterBootRecord(SectorDevice& device, std::uint32_t partitionStart, std::uint32_t sectorCount,
                          std::uint8_t heads, std::uint8_t sectorsPerTrack) {
  if (!IsIntactMasterBootCode()) {
    DebugTrace("Integrity check failed: %s", "master boot record code");
    SetLastSystemError(kErrorBuiltInDataDamaged);
    return 0;
  }
  if (FillSectors(device, 0, partitionStart, 0x00) != SectorResult::Ok) return 0;
  const auto sector = BuildMasterBootRecord(partitionStart, sectorCount, heads, sectorsPerTrack);
  return WriteSectors(device, 1, 0, sector) == SectorResult::Ok ? 1 : 0;
}

int WriteFats(SectorDevice& device, std::uint32_t partitionStart, const BootSectorImage& bootSector,
              std::uint8_t plannedFatType) {
  const VolumeRegions regions = RegionsOf(bootSector);
  const std::uint32_t firstFat = partitionStart + 1;
  if (FillSectors(device, firstFat, regions.fatCount * regions.fatSectors, 0x00) != SectorResult::Ok) return 0;

  std::array<std::uint8_t, kSectorSize> head{};
  head[0] = ParseBootSector(bootSector)->media;
  head[1] = 0xFF;
  head[2] = 0xFF;
  if (plannedFatType == Fat16) head[3] = 0xFF;

  DebugTrace("FatAddr:%x", firstFat);
  if (WriteSectors(device, 1, firstFat, head) != SectorResult::Ok) return 0;
  if (regions.fatCount < 2) return 1;
  const std::uint32_t secondFat = firstFat + regions.fatSectors;
  DebugTrace("FatAddr:%x", secondFat);
  return WriteSectors(device, 1, secondFat, head) == SectorResult::Ok ? 1 : 0;
}

int WriteRootDirectory(SectorDevice& device, std::uint32_t partitionStart, std::string_view label,
                       const BootSectorImage& bootSector, const Clock& clock) {
  const VolumeRegions regions = RegionsOf(bootSector);
  const std::uint32_t rootSector = partitionStart + 1 + regions.fatCount * regions.fatSectors;
  const std::uint32_t rootSectors = regions.rootSectors;
  if (rootSector == 0 || rootSectors == 0) return 0;

  DebugTrace("RootDirSectNum:%x", rootSector);
  if (FillSectors(device, rootSector, rootSectors, 0x00) != SectorResult::Ok) {
    DebugTrace("Clear Root Sector failure.\n");
    return 0;
  }
  if (label.empty()) return 1;

  std::array<std::uint8_t, kSectorSize> sector{};
  PutText(sector, kDirName, "           ");
  PutText(sector, kDirName, label.substr(0, kMaxVolumeLabelLength));
  sector[kDirAttr] = kAttrVolumeId;
  const LocalTime now = clock();
  PutLe16(sector, 22, DirectoryTime(now));
  PutLe16(sector, 24, DirectoryDate(now));
  return WriteSectors(device, 1, rootSector, sector) == SectorResult::Ok ? 1 : 0;
}

FillOutcome FillDataArea(SectorDevice& device, std::uint32_t partitionStart, std::uint8_t fillByte,
                         const BootSectorImage& bootSector, const FillProgress& progress) {
  const VolumeRegions regions = RegionsOf(bootSector);
  const std::uint32_t firstData = 1 + regions.fatCount * regions.fatSectors + regions.rootSectors;
  FillOutcome outcome;
  outcome.firstSector = partitionStart + firstData;
  // The volume's last sector is left as it was.
  if (regions.volumeSectors <= firstData) return outcome;
  outcome.sectorCount = regions.volumeSectors - firstData - 1;
  // The fill reports each run it has written; the last report is where a failure stopped it.
  outcome.result = FillSectors(device, outcome.firstSector, outcome.sectorCount, fillByte,
                               [&outcome, &progress](std::uint32_t done, std::uint32_t total) {
                                 outcome.filledSectors = done;
                                 if (progress) progress(done, total);
                               });
  if (outcome.result == SectorResult::Ok) outcome.filledSectors = outcome.sectorCount;
  return outcome;
}

std::string FillStoppedText(const FillOutcome& outcome, int error, int language) {
  const std::string format(TextIn(TextId::FillStopped, language));
  const std::string why = error != 0 ? SystemErrorText(error) : std::string("short write");
  std::array<char, 512> text{};
  std::snprintf(text.data(), text.size(), format.c_str(), outcome.StoppedAt(),
                static_cast<unsigned long long>(outcome.filledSectors) * kSectorSize, why.c_str());
  return text.data();
}

void FormatUsbDisk(FormatDiskRecord disk, const UsbFormatOptions& options, SectorDevice device,
                   UsbFormatPageView& page, bool& formatSucceeded, const UsbFormatContext& context) {
  formatSucceeded = false;
  BootSectorImage image{};
  formatSucceeded = LayoutWritten(device, disk, options, page, image, context);
  // Nothing is written after the flush above, so this close has nothing left to flush.
  static_cast<void>(CloseSectorDevice(device));
  image.fill(0);
  page.RefreshDriveList();
  page.FormatFinished();
}

}  // namespace quorvex

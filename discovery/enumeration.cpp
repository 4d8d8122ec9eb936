/*
 * Turns the source's volumes into a table with one record per USB disk. Each volume is opened,
 * filtered by bus and device number, then either joined to the record of its disk or used to start
 * a new one. Records are packed from index 0, and the finished table replaces the caller's in one
 * assignment at the end.
 */
#include "discovery/enumeration.h"

#include <algorithm>

#include "discovery/disk_numbers.h"
#include "disk/trace.h"

namespace quorvex {
namespace {

// Floppy drives are never opened: a drive letter A or B and its colon.
bool IsFloppyDriveLetter(std::string_view driveName) {
  if (driveName.size() != 2 || driveName[1] != ':') return false;
  const char letter = driveName[0];
  return letter == 'A' || letter == 'a' || letter == 'B' || letter == 'b';
}

// Looks only at the records filled so far, so the blank ones behind them are never compared. Null
// means the disk is new.
DriveRecord* RecordOfDisk(DriveTable& table, std::size_t made, std::uint32_t diskNumber) {
  for (std::size_t i = 0; i < made; ++i) {
    if (table[i].diskNumber == diskNumber) return &table[i];
  }
  return nullptr;
}

void FillNewRecord(DriveRecord& record, const std::string& driveName, std::uint32_t diskNumber,
                   const std::optional<DiskDescriptor>& descriptor, const std::string& volumeText,
                   SourceVolume& volume) {
  const bool described = descriptor.has_value();
  const std::string vendor = described && descriptor->vendorId ? *descriptor->vendorId
                                                                : std::string(kAbsentIdText);
  const std::string product = described && descriptor->productId ? *descriptor->productId
                                                                  : std::string(kAbsentIdText);
  SetText(record.hardwareIdPattern, HardwareIdPatternOf(vendor, product));
  SetText(record.productName, ProductNameOf(vendor, product));
  SetText(record.volumeSummary, volumeText);
  const std::string deviceName = PhysicalDriveName(diskNumber);
  // A non-empty device name is what marks the record as in use for CountRecordsInUse.
  SetText(record.deviceName, deviceName);
  record.diskNumber = diskNumber;

  const DiskCapacity capacity = volume.ProbeDiskCapacity(deviceName);
  record.bytesPerSector = capacity.bytesPerSector;
  record.sectorCount = capacity.sectorCount;
  record.firstPartitionStart = capacity.firstPartitionStart;
  record.firstPartitionLength = capacity.firstPartitionLength;

  // Must follow the setting of hardwareIdPattern above, which the search reads from the record.
  FindDeviceObjectName(record, volume.ListDiskInterfaces());
  SetText(record.driveName, driveName);
  record.filterPresent = volume.ProbeFilter(deviceName) ? 1 : 0;
}

}  // namespace

void EnumerateRemovableDisks(DriveTable& table, DiskSource& source) {
  table = DriveTable{};
  DriveTable fresh{};
  std::size_t made = 0;

  for (const std::string& driveName : source.ListVolumes()) {
    if (driveName.empty() || IsFloppyDriveLetter(driveName)) continue;
    // The handle lives to the end of this pass: every path below closes it.
    const std::unique_ptr<SourceVolume> volume = source.OpenVolume(driveName);
    if (!volume) continue;
    const std::optional<DiskDescriptor> descriptor = volume->QueryStorageDescriptor();
    // A failed descriptor query does not exclude the volume; its record then carries "(NULL)" as
    // vendor and product.
    if (descriptor && descriptor->busType != kBusTypeUsb) continue;
    const std::optional<DeviceNumber> number = volume->QueryDeviceNumber();
    if (!number || number->deviceType != kDeviceTypeDisk || number->diskNumber < 1) continue;

    DriveRecord* const existing = RecordOfDisk(fresh, made, number->diskNumber);
    const FatType fatType = volume->ProbeFatType();
    const std::string text = VolumeText(driveName, fatType, volume->TotalBytes());
    if (existing != nullptr) {
      // With E: and F: both on disk 1, the record keeps E: as its drive name and its summary holds
      // both texts. Text past the field's 99 characters is dropped.
      AppendText(existing->volumeSummary, text);
      continue;
    }
    // More disks than records: the later ones are left out rather than overwrite one.
    if (made == fresh.size()) continue;
    // A full table skips a new disk but does not end the loop, since a later volume may still
    // belong to a recorded disk.
    FillNewRecord(fresh[made], driveName, number->diskNumber, descriptor, text, *volume);
    ++made;
  }
  table = fresh;
}

int FindDeviceObjectName(DriveRecord& record,
                         const std::optional<std::vector<DiskInterface>>& interfaces) {
  if (!interfaces) return 0;
  const std::string_view pattern = TextOf(record.hardwareIdPattern);
  for (const DiskInterface& entry : *interfaces) {
    if (!entry.detailRead) {
      TraceLastError(kInterfaceDetailTraceName);
      // An unreadable entry ends the search, so interfaces after it are not tried and
      // deviceObjectName stays as it was.
      break;
    }
    if (MatchesHardwareIdPattern(entry.path, pattern)) {
      SetText(record.deviceObjectName, entry.deviceObjectName);
      break;
    }
  }
  // Also reached when nothing matched: 1 says that a list existed, not that a name was found.
  return 1;
}

}  // namespace quorvex

// Writing a whole-disk FAT16/FAT12 volume: master boot record, boot sector, FATs, root
// directory, data fill and system files, and the format that runs them in order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "disk/clock.h"
#include "disk/sector_device.h"
#include "fat16/fat16_layout.h"
#include "fat16/format_texts.h"
#include "fat16/usb_format_page_view.h"

namespace quorvex {

inline constexpr std::uint8_t kPartitionTypeFat16 = 0x06;
inline constexpr std::uint8_t kActivePartition = 0x80;
inline constexpr std::size_t kPartitionEntryOffset = 0x1BE;

// Sector 0 of a disk whose single active partition starts at `partitionStart`.
std::array<std::uint8_t, kSectorSize> BuildMasterBootRecord(std::uint32_t partitionStart, std::uint32_t sectorCount,
                                                            std::uint8_t heads, std::uint8_t sectorsPerTrack);

// The functions below answer 1 for success and 0 for failure.

// Zeroes sectors 0 to partitionStart − 1, then writes the master boot record to sector 0.
[[nodiscard]] int WriteMasterBootRecord(SectorDevice& device, std::uint32_t partitionStart, std::uint32_t sectorCount,
                                        std::uint8_t heads, std::uint8_t sectorsPerTrack);

// Zeroes every FAT copy, then writes the media and end-of-chain entries to each copy's
// first sector; `plannedFatType` 2 (FAT16) adds the fourth 0xFF byte.
[[nodiscard]] int WriteFats(SectorDevice& device, std::uint32_t partitionStart, const BootSectorImage& bootSector,
                            std::uint8_t plannedFatType);

// Zeroes the root directory; a non-empty label becomes the volume-label entry, stamped
// with the clock's time. A root directory of no sectors fails.
[[nodiscard]] int WriteRootDirectory(SectorDevice& device, std::uint32_t partitionStart, std::string_view label,
                                     const BootSectorImage& bootSector, const Clock& clock = ReadLocalClock);

// How far a data fill came: its run and, when it stopped, the sectors it had filled.
struct FillOutcome {
  SectorResult result = SectorResult::Ok;
  std::uint32_t firstSector = 0;    // on the device
  std::uint32_t sectorCount = 0;    // the run asked for
  std::uint32_t filledSectors = 0;  // from firstSector on, known to be written
  std::uint32_t StoppedAt() const { return firstSector + filledSectors; }
};

// Sets the data area to `fillByte`, all but the volume's last sector.
FillOutcome FillDataArea(SectorDevice& device, std::uint32_t partitionStart, std::uint8_t fillByte,
                         const BootSectorImage& bootSector, const FillProgress& progress = {});

// "The data-area fill stopped at sector S after N bytes: why", for a fill that stopped.
std::string FillStoppedText(const FillOutcome& outcome, int error, int language);

struct UsbFormatContext {
  int language = kEnglish;
  Clock clock = ReadLocalClock;
  FillProgress fillProgress;  // called during the data fill; may be empty
};

// One format of a whole disk, as the page's worker runs it: geometry, master boot record
// (HDD and ZIP boot modes), boot sector, FATs, root directory, then the optional fill and
// system-file copy. System files that cannot be copied are refused before the first write;
// a fill or copy that stops part-way fails the format, and the page is shown why (status
// line and message box). `formatSucceeded` is false from the start and becomes true only
// once every write is done and the device is flushed.
// Whatever happens, the device is closed, the boot sector image cleared, the page's drive
// list refreshed and the page told that the format has finished, in that order.
void FormatUsbDisk(FormatDiskRecord disk, const UsbFormatOptions& options, SectorDevice device,
                   UsbFormatPageView& page, bool& formatSucceeded, const UsbFormatContext& context = {});

}  // namespace quorvex

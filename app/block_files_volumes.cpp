// The volumes the block-files page offers for a disk: its whole volume, then each valid
// floppy block in the layout the readers' policy takes.
#include "app/block_files_page.h"

#include "app/texts.h"
#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "disk/sector_device.h"

namespace quorvex {
namespace {

// The most blocks one disk's layout holds.
constexpr std::uint32_t kMostBlocks = 100;

}  // namespace

VolumeChoice WholeVolumeChoice(const DriveRecord& record) {
  // A disk without a partition length (no MBR) is its volume from the start sector on.
  const std::uint64_t room = record.firstPartitionLength != 0 ? record.firstPartitionLength
                             : record.sectorCount > record.firstPartitionStart
                                 ? record.sectorCount - record.firstPartitionStart
                                 : 0;
  return {std::string(Text(TextId::BlockFilesWholeVolume)), record.firstPartitionStart, room};
}

std::vector<VolumeChoice> ListVolumeChoices(const DriveRecord& record) {
  std::vector<VolumeChoice> choices{WholeVolumeChoice(record)};
  const std::uint64_t room = choices.front().sectors;
  const std::uint32_t base = Low32(record.firstPartitionStart);
  SectorDevice device = OpenSectorDevice(TextOf(record.deviceName), OpenMode::ReadOnly);
  if (!device) return choices;
  const BlockDiskExtent extent{base, room, record.sectorCount};
  // The readers' policy picks the layout: the one with the most floppies of those that fit.
  const LayoutChoice choice = ReaderLayoutOfDisk(device, extent);
  if (choice.layout && choice.layout->kind == LayoutKind::Thousand) {
    const FloppyBlockLayout& own = *choice.layout;
    const BlockListing listing = JudgeLayoutBlocks(device, own, LayoutBase(own, extent), LayoutBlockCount(own, extent));
    for (const BlockEntry& entry : listing.entries) {
      if (entry.state == BlockState::Unformatted || entry.state == BlockState::NotAccessed) continue;
      const std::optional<std::uint32_t> start = LayoutBlockStart(own, extent, entry.block);
      if (!start) break;
      choices.push_back({FormatText(TextId::BlockFilesNumberedBlock, static_cast<int>(entry.block), entry.text.c_str()),
                         *start, own.slotSectors, true});
    }
    static_cast<void>(CloseSectorDevice(device));  // only read
    return choices;
  }
  if (choice.layout) {
    const FloppyType type = choice.layout->floppyType;
    const std::uint32_t stride = BlockStride(type);
    const std::uint32_t count = BlockCountForJob(kMostBlocks, room, stride);
    const BlockListing listing = JudgeFloppyBlocks(device, base, count, type);
    for (const BlockEntry& entry : listing.entries) {
      if (entry.state == BlockState::Unformatted || entry.state == BlockState::NotAccessed) break;
      const std::optional<std::uint32_t> start = BlockStartSector(base, entry.block, stride);
      if (!start) break;
      choices.push_back({entry.text, *start, stride});
    }
  }
  static_cast<void>(CloseSectorDevice(device));  // only read
  return choices;
}

}  // namespace quorvex

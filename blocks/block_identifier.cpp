#include "blocks/block_identifier.h"

#include <algorithm>
#include <array>
#include <string>

#include "blocks/block_layout.h"
#include "app/texts.h"
#include "disk/bytes.h"
#include "disk/fat_fields.h"
#include "disk/trace.h"
#include "fat12/floppy_writer.h"

namespace quorvex {

std::optional<std::uint32_t> IdentifierSector(std::uint32_t blockStart, int floppyTypeIndex) {
  const std::optional<FloppyFormat> format = FloppyFormatOfType(floppyTypeIndex);
  if (!format) return std::nullopt;
  const std::uint64_t sector = std::uint64_t{blockStart} + FirstRootSector(GeometryOf(*format));
  if (sector > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(sector);
}

void RenameLabelEntry(std::span<std::uint8_t, 32> entry, std::string_view identifier, const LocalTime& now) {
  const std::string_view name = identifier.substr(0, kMaxIdentifierLength);
  std::fill_n(entry.begin(), kMaxIdentifierLength, std::uint8_t{0x20});
  PutText(entry, 0, name);
  if (name.size() < kMaxIdentifierLength) entry[name.size()] = 0x00;
  PutLe16(entry, kDirWrtTime, DirectoryTime(now));
  PutLe16(entry, kDirWrtDate, DirectoryDate(now));
}

IdentifierChange RewriteBlockIdentifier(SectorDevice& device, std::uint32_t rootSector, std::string_view identifier,
                                        const LocalTime& now) {
  if (identifier.empty()) return IdentifierChange::EmptyIdentifier;
  std::array<std::uint8_t, kSectorSize> sector{};
  if (ReadSectors(device, 1, rootSector, sector) != Ok) return IdentifierChange::ReadFailed;
  if (sector[kDirAttr] != kAttrVolumeId) return IdentifierChange::NoLabelEntry;
  RenameLabelEntry(std::span(sector).first<32>(), identifier, now);
  if (WriteSectors(device, 1, rootSector, sector) != Ok) return IdentifierChange::WriteFailed;
  return IdentifierChange::Written;
}

int ChangeBlockIdentifier(BlockContext& context, std::string_view deviceName, std::uint32_t baseSector) {
  EnhancedPageView& view = context.view;
  const std::string identifier = view.IdentifierText().substr(0, kMaxIdentifierLength);
  if (identifier.empty()) {
    view.ShowMessage(Text(TextId::BlockEmptyIdentifier), Text(TextId::VarnisHintTitle), MessageIcon::Error);
    view.SetStatusText(Text(TextId::BlockTypeIdentifier));
    return 0;
  }
  const std::optional<std::uint32_t> rootSector = IdentifierSector(baseSector, view.FloppyTypeIndex());
  if (!rootSector) {
    view.ShowMessage(Text(TextId::BlockModifyFailure), Text(TextId::VarnisHintTitle), MessageIcon::Error);
    view.SetStatusText(Text(TextId::BlockChooseFloppyType));
    return 0;
  }

  // A mounted volume of the disk would write its cached root directory back over the new
  // name; a disk that cannot be cleared of mounts is treated as one that does not open.
  const std::optional<BlockDisk> selected = view.SelectedDisk();
  const bool cleared = !context.prepareForWriting || !selected || context.prepareForWriting(*selected) != 0;
  SectorDevice device = cleared ? OpenSectorDevice(deviceName) : SectorDevice();
  if (!device) {
    view.ShowMessage(Text(TextId::BlockModifyDiskFailure), Text(TextId::VarnisHintTitle), MessageIcon::Error);
    view.SetStatusText(Text(TextId::BlockDiskInUse));
    return 0;
  }
  DebugTrace("ModifyFloppyIdentify...DirOffset:%x", *rootSector);
  IdentifierChange change = RewriteBlockIdentifier(device, *rootSector, identifier, context.clock());
  // The new name counts as written only once it is on the medium.
  if (CloseSectorDevice(device) != Ok && change == IdentifierChange::Written) change = IdentifierChange::WriteFailed;

  switch (change) {
    case IdentifierChange::Written:
      break;
    case IdentifierChange::ReadFailed:
      view.ShowMessage(Text(TextId::BlockModifyFailure), Text(TextId::VarnisHintTitle), MessageIcon::Error);
      view.SetStatusText(Text(TextId::BlockReadRootFailure));
      return 0;
    case IdentifierChange::NoLabelEntry:
      view.ShowMessage(Text(TextId::BlockNoIdentifier), Text(TextId::VarnisHintTitle), MessageIcon::Error);
      return 0;
    case IdentifierChange::WriteFailed:
    case IdentifierChange::EmptyIdentifier:
      view.ShowMessage(Text(TextId::BlockModifyWriteFailure), Text(TextId::VarnisHintTitle), MessageIcon::Error);
      view.SetStatusText(Text(TextId::BlockWriteLabelFailure));
      return 0;
  }
  // The device arrival after the restart makes the page scan again and list the new name.
  if (context.restartVolume && selected) context.restartVolume(selected->driveName);
  return 1;
}

}  // namespace quorvex

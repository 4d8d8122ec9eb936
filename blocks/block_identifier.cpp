/*
 * Renames a floppy block by rewriting the volume label at the head of its root directory. The
 * button handler checks the typed name, the type and the disk, has the disk cleared of mounts,
 * opens it and hands over to the rename. That reads the block's boot sector, lets its BPB locate
 * the root directory and changes the label entry in that sector. The device is closed before
 * success is reported, because a failed close turns a written name into a write failure. The
 * checks on identifier text stand apart and touch no device.
 */
#include "blocks/block_identifier.h"

#include <algorithm>
#include <array>
#include <string>

#include "blocks/block_base.h"
#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "app/texts.h"
#include "disk/boot_sector.h"
#include "disk/bytes.h"
#include "disk/disk_text.h"
#include "disk/fat_fields.h"
#include "disk/trace.h"
#include "fat12/floppy_writer.h"

namespace quorvex {

// The sum is made in 64 bits and refused when it does not fit a 32-bit sector number: a block
// start of 0xFFFFFFF0 plus 19 gives 0x100000003, so nothing comes back instead of a wrapped, low
// sector.
std::optional<std::uint32_t> IdentifierSector(std::uint32_t blockStart, FloppyType floppyType) {
  const std::optional<FloppyType> format = KnownFloppyType(floppyType);
  if (!format) return std::nullopt;
  const std::uint64_t sector = std::uint64_t{blockStart} + FirstRootSector(GeometryOf(*format));
  if (sector > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(sector);
}

// The first failing test names the fault, so an overlong identifier with a control character in it
// is NotPrintable, not TooLong. Blanks inside or at the end pass.
IdentifierFault CheckIdentifier(std::string_view identifier, std::size_t maxLength) {
  if (identifier.empty()) return IdentifierFault::Empty;
  if (identifier.front() == ' ') return IdentifierFault::LeadingBlank;
  for (const char c : identifier) {
    // As an unsigned value, a byte from 0x80 up falls under the upper limit test whether or not
    // char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return IdentifierFault::NotPrintable;
  }
  if (identifier.size() > maxLength) return IdentifierFault::TooLong;
  return IdentifierFault::None;
}

std::optional<std::string> NormalizedIdentifier(std::string_view typed, IdentifierFault& fault) {
  fault = CheckIdentifier(typed);
  if (fault != IdentifierFault::None) return std::nullopt;
  std::string upper(typed);
  // Only ASCII letters change, independent of the locale, and the length stays the same, so the
  // check made before still holds: "disk 1" becomes "DISK 1".
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::optional<std::string> ReusableIdentifier(std::string_view label) {
  // A deleted entry's first byte, 0xE5, is not printable, so it never passes.
  if (CheckIdentifier(label) != IdentifierFault::None) return std::nullopt;
  return std::string(label);
}

IdentifierChange FindLabelSector(std::span<const std::uint8_t> bootSector, std::uint32_t blockStart,
                                 FloppyType floppyType, std::uint32_t& labelSector) {
  // The type is confirmed before any BPB field is used to work out a sector. On every refusal
  // labelSector keeps the caller's value.
  if (!IsValidBlockBootSector(bootSector, floppyType)) return IdentifierChange::NotAFloppy;
  const std::uint32_t floppySectors = FloppySectorsOfType(floppyType);
  const std::optional<BiosParameterBlock> bpb = ParseBootSector(bootSector);
  // Without a boot sector, a FAT and a root directory before the end of the floppy, the
  // sector named as the root could be the boot sector, a FAT or the next block.
  if (!bpb || bpb->bytesPerSector != kSectorSize || bpb->reservedSectors == 0 || bpb->fatCount == 0 ||
      bpb->fatSectors16 == 0 || bpb->rootEntries == 0) {
    return IdentifierChange::BpbDisagrees;
  }
  // A 1.44 MB floppy with 1 reserved sector, two FATs of 9 and 224 root entries has its root at
  // sector 19, 14 sectors long; 33 is well within 2880. A root ending exactly at the floppy's end
  // also passes.
  if (bpb->FirstRootSector() + bpb->RootSectors() > floppySectors) return IdentifierChange::BpbDisagrees;
  const std::optional<std::uint32_t> sector = RootSectorOfBlock(bootSector, blockStart, floppyType);
  if (!sector) return IdentifierChange::BpbDisagrees;
  labelSector = *sector;
  // Here Written only means that the sector was found; nothing has been written yet.
  return IdentifierChange::Written;
}

// "GAMES" gives five letters, a zero at byte 5 and blanks at 6 and 7. The blanks go in first so
// that no letters of the old name remain behind a shorter one. The identifier must not be empty;
// that is left to the callers.
void RenameLabelEntry(std::span<std::uint8_t, 32> entry, std::string_view identifier, const LocalTime& now) {
  const std::string_view name = identifier.substr(0, kMaxIdentifierLength);
  std::fill_n(entry.begin(), kMaxIdentifierLength, std::uint8_t{0x20});
  PutText(entry, 0, name);
  // A full eight-character name has no room for the zero, which would otherwise overwrite byte 8,
  // a byte the rename keeps.
  if (name.size() < kMaxIdentifierLength) entry[name.size()] = 0x00;
  PutLe16(entry, kDirWrtTime, DirectoryTime(now));
  PutLe16(entry, kDirWrtDate, DirectoryDate(now));
}

IdentifierChange RewriteBlockIdentifier(SectorDevice& device, std::uint32_t rootSector, std::string_view identifier,
                                        const LocalTime& now, std::string* stored) {
  if (identifier.empty()) return IdentifierChange::EmptyIdentifier;
  std::array<std::uint8_t, kSectorSize> sector{};
  if (ReadSectors(device, 1, rootSector, sector) != SectorResult::Ok) return IdentifierChange::ReadFailed;
  // The attribute must equal the volume-label value exactly. Testing the bit alone would also
  // accept a long-file-name entry, whose attribute 0x0F includes it.
  if (sector[kDirAttr] != kAttrVolumeId) return IdentifierChange::NoLabelEntry;
  RenameLabelEntry(std::span(sector).first<32>(), identifier, now);
  // The whole sector goes back, so the directory entries after the label are written exactly as
  // they were read.
  if (WriteSectors(device, 1, rootSector, sector) != SectorResult::Ok) return IdentifierChange::WriteFailed;
  // Taken from the buffer just written, not from a second read of the disk.
  if (stored) *stored = LabelEntryText(sector);
  return IdentifierChange::Written;
}

IdentifierChange RenameBlock(SectorDevice& device, std::uint32_t blockStart, FloppyType floppyType,
                             std::string_view identifier, const LocalTime& now, std::string* stored) {
  // Refused here as well, so that an empty identifier does not cost even the boot sector read.
  if (identifier.empty()) return IdentifierChange::EmptyIdentifier;
  std::array<std::uint8_t, kSectorSize> bootSector{};
  if (ReadSectors(device, 1, blockStart, bootSector) != SectorResult::Ok) return IdentifierChange::ReadFailed;
  std::uint32_t labelSector = 0;
  const IdentifierChange found = FindLabelSector(bootSector, blockStart, floppyType, labelSector);
  // Written is the go-ahead from the search; any other answer is passed on before the label sector
  // is touched.
  if (found != IdentifierChange::Written) return found;
  DebugTrace("ModifyFloppyIdentify...DirOffset:%x", labelSector);
  return RewriteBlockIdentifier(device, labelSector, identifier, now, stored);
}

int ChangeBlockIdentifier(BlockContext& context, std::string_view deviceName, std::uint32_t baseSector) {
  EnhancedPageView& view = context.view;
  // The text is cut to 8 characters before it is checked, so a longer field is shortened rather
  // than refused.
  const std::string identifier = view.IdentifierText().substr(0, kMaxIdentifierLength);
  if (identifier.empty()) {
    view.ShowMessage(Text(TextId::BlockEmptyIdentifier), Text(TextId::VarnisHintTitle), MessageIcon::Error);
    view.SetStatusText(Text(TextId::BlockTypeIdentifier));
    return 0;
  }
  if (CheckIdentifier(identifier) == IdentifierFault::LeadingBlank) {
    view.ShowMessage(Text(TextId::BlockLeadingBlankIdentifier), Text(TextId::VarnisHintTitle), MessageIcon::Error);
    view.SetStatusText(Text(TextId::BlockTypeIdentifier));
    return 0;
  }
  const FloppyType type = view.SelectedFloppyType();
  if (!KnownFloppyType(type)) {
    view.ShowMessage(Text(TextId::BlockModifyFailure), Text(TextId::VarnisHintTitle), MessageIcon::Error);
    view.SetStatusText(Text(TextId::BlockChooseFloppyType));
    return 0;
  }

  const std::optional<BlockDisk> selected = view.SelectedDisk();
  // With no disk selected, the base check, the clearing of mounts and the later restart are all
  // skipped, and the device is opened by the name given.
  if (selected) {
    if (const std::optional<TextId> refusal = BlockDiskRefusal(*selected)) {
      view.ShowMessage(Text(*refusal), Text(TextId::VarnisHintTitle), MessageIcon::Error);
      view.SetStatusText(Text(*refusal));
      return 0;
    }
  }
  // A mounted volume of the disk would write its cached root directory back over the new
  // name; a disk that cannot be cleared of mounts is treated as one that does not open.
  const bool cleared =
      !context.prepareForWriting || !selected || context.prepareForWriting(*selected) == WriteReadiness::Ready;
  SectorDevice device = cleared ? OpenSectorDevice(deviceName) : SectorDevice();
  if (!device) {
    view.ShowMessage(Text(TextId::BlockModifyDiskFailure), Text(TextId::VarnisHintTitle), MessageIcon::Error);
    view.SetStatusText(Text(TextId::BlockDiskInUse));
    return 0;
  }
  // The filter shows the current block at the block base; its own BPB says where its label is.
  std::string stored;
  IdentifierChange change = RenameBlock(device, baseSector, type, identifier, context.clock(), &stored);
  // The new name counts as written only once it is on the medium.
  if (CloseSectorDevice(device) != SectorResult::Ok && change == IdentifierChange::Written) change = IdentifierChange::WriteFailed;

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
    case IdentifierChange::NotAFloppy:
    case IdentifierChange::BpbDisagrees:
      view.ShowMessage(Text(TextId::BlockLayoutDisagrees), Text(TextId::VarnisHintTitle), MessageIcon::Error);
      view.SetStatusText(Text(TextId::BlockLayoutDisagrees));
      return 0;
    case IdentifierChange::WriteFailed:
    // An empty identifier was already turned away above; the case keeps the switch complete.
    case IdentifierChange::EmptyIdentifier:
      view.ShowMessage(Text(TextId::BlockModifyWriteFailure), Text(TextId::VarnisHintTitle), MessageIcon::Error);
      view.SetStatusText(Text(TextId::BlockWriteLabelFailure));
      return 0;
  }
  // The field shows the label as stored, not as typed, and it is escaped because its bytes come
  // from the disk.
  view.SetIdentifierText(EscapeDiskText(stored));
  view.SetStatusText(FormatText(TextId::BlockRenamed, EscapeDiskText(stored).c_str()));
  // The device arrival after the restart makes the page scan again and list the new name.
  if (context.restartVolume && selected) context.restartVolume(selected->driveName);
  return 1;
}

}  // namespace quorvex

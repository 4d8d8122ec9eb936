// A block's identifier: the name in the volume-label entry that heads its root directory.
// Renaming rewrites that entry in place; the boot sector's label field is left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "blocks/block_layout.h"
#include "blocks/enhanced_page_view.h"
#include "disk/clock.h"
#include "disk/fat_fields.h"
#include "disk/sector_device.h"

namespace quorvex {

// The one rule for how long a block's identifier is. The field takes at most 8 characters,
// and a rename writes them over name bytes 0 to 7 of the label. A make job reads up to 10
// of what the field holds (a field filled some other way may hold more) and writes them as
// the label of the new floppy; a label is never longer than 11 (kVolumeLabelLength).
inline constexpr std::size_t kMaxIdentifierLength = 8;
inline constexpr std::size_t kMaxMadeIdentifier = 10;
static_assert(kMaxIdentifierLength <= kMaxMadeIdentifier && kMaxMadeIdentifier <= kVolumeLabelLength);

enum class IdentifierChange {
  Written,
  EmptyIdentifier,
  ReadFailed,
  NoLabelEntry,
  WriteFailed,
  NotAFloppy,    // the block's boot sector is not a floppy of the type
  BpbDisagrees,  // its BPB puts the root directory where a floppy of the type has none
};

// Why a typed identifier cannot name a block. A leading blank (and so an identifier of
// blanks only) is refused: DOS and the emulators' displays drop it, and a label of
// blanks reads as no label at all.
enum class IdentifierFault { None, Empty, LeadingBlank, NotPrintable, TooLong };
IdentifierFault CheckIdentifier(std::string_view identifier, std::size_t maxLength = kMaxIdentifierLength);

// A typed identifier as a block stores it: lower-case letters made capitals, as the
// page's field shows them. `fault` receives CheckIdentifier's answer; nothing comes back
// unless it is None.
[[nodiscard]] std::optional<std::string> NormalizedIdentifier(std::string_view typed,
                                                              IdentifierFault& fault);

// An old label (as LabelEntryText reads it) that may name its block again, or nothing
// when it is not a valid identifier: empty, deleted (0xE5), unprintable or too long.
std::optional<std::string> ReusableIdentifier(std::string_view label);

// Where the block's own BPB puts its root directory, the label sector: reserved sectors +
// FATs x sectors per FAT after `blockStart`. NotAFloppy unless the boot sector is the
// type's floppy; BpbDisagrees when the BPB's sector size, FATs or root directory do not
// describe a floppy of the type (a write there could land in a FAT or another block).
IdentifierChange FindLabelSector(std::span<const std::uint8_t> bootSector, std::uint32_t blockStart,
                                 FloppyType floppyType, std::uint32_t& labelSector);

// The first root-directory sector of a floppy of the type that starts at `blockStart`
// (B + 7, + 15 or + 19); nothing for no known type.
std::optional<std::uint32_t> IdentifierSector(std::uint32_t blockStart, FloppyType floppyType);

// Renames the label entry in a copy of its 32 bytes: the identifier's characters (at most
// 8), then one zero byte and blanks up to byte 7 when shorter; bytes 8 to 10 kept; the
// write time and date from `now`.
void RenameLabelEntry(std::span<std::uint8_t, 32> entry, std::string_view identifier, const LocalTime& now);

// Read-modify-write of the label entry at the start of `rootSector`. Nothing is written
// unless the sector was read and its first entry is a volume label. An empty identifier
// is refused before anything is read: its zero first byte would end the directory there.
// `stored`, when given, receives the label as it now reads (bytes 8 to 10 are the old ones).
IdentifierChange RewriteBlockIdentifier(SectorDevice& device, std::uint32_t rootSector, std::string_view identifier,
                                        const LocalTime& now, std::string* stored = nullptr);

// Renames the block at `blockStart`: reads its boot sector, finds the label sector its
// BPB names and rewrites the label there. Nothing is written on any refusal.
IdentifierChange RenameBlock(SectorDevice& device, std::uint32_t blockStart, FloppyType floppyType,
                             std::string_view identifier, const LocalTime& now, std::string* stored = nullptr);

// The page's "Block identifier" button: renames the current block (seen through the
// filter at the block base) with the identifier field's text and restarts the volume.
// Reports to the user itself; 1 when the new identifier was written and flushed.
int ChangeBlockIdentifier(BlockContext& context, std::string_view deviceName, std::uint32_t baseSector);

}  // namespace quorvex

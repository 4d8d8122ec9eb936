// A block's identifier: the name in the volume-label entry that heads its root directory.
// Renaming rewrites that entry in place; the boot sector's label field is left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "blocks/enhanced_page_view.h"
#include "disk/clock.h"
#include "disk/sector_device.h"

namespace quorvex {

// The identifier field holds at most 8 characters; they replace name bytes 0 to 7.
inline constexpr std::size_t kMaxIdentifierLength = 8;

enum class IdentifierChange { Written, EmptyIdentifier, ReadFailed, NoLabelEntry, WriteFailed };

// The first root-directory sector of a floppy of the type that starts at `blockStart`
// (B + 7, + 15 or + 19); nothing for no known type.
std::optional<std::uint32_t> IdentifierSector(std::uint32_t blockStart, int floppyTypeIndex);

// Renames the label entry in a copy of its 32 bytes: the identifier's characters (at most
// 8), then one zero byte and blanks up to byte 7 when shorter; bytes 8 to 10 kept; the
// write time and date from `now`.
void RenameLabelEntry(std::span<std::uint8_t, 32> entry, std::string_view identifier, const LocalTime& now);

// Read-modify-write of the label entry at the start of `rootSector`. Nothing is written
// unless the sector was read and its first entry is a volume label. An empty identifier
// is refused before anything is read: its zero first byte would end the directory there.
IdentifierChange RewriteBlockIdentifier(SectorDevice& device, std::uint32_t rootSector, std::string_view identifier,
                                        const LocalTime& now);

// The page's "Block identifier" button: renames the current block (seen through the
// filter at the block base) with the identifier field's text and restarts the volume.
// Reports to the user itself; 1 when the new identifier was written and flushed.
int ChangeBlockIdentifier(BlockContext& context, std::string_view deviceName, std::uint32_t baseSector);

}  // namespace quorvex

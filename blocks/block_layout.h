// Where floppy blocks lie on a disk: block i begins at the block base B (the first
// partition's start) plus i strides, and holds one floppy image at its start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fat12/floppy_writer.h"
#include "filter/block_filter.h"

namespace quorvex {

// The floppy type of a block layout; None is no type chosen or none told. The numbers are
// the entries of the page's type list ("720K", "1.2M", "1.44M"), which only the page maps.
enum class FloppyType : int { None = -1, Size720K = 0, Size1200K = 1, Size1440K = 2 };
inline constexpr FloppyType kNoFloppyType = FloppyType::None;

// The type of a type-list entry (None for no selection or an entry past the list), and back.
FloppyType FloppyTypeAtEntry(int entry);
constexpr int EntryOfFloppyType(FloppyType type) { return static_cast<int>(type); }

// 1 MiB for 720K floppies, 1.5 MiB for the others.
inline constexpr std::uint32_t kStride720K = 2048;
inline constexpr std::uint32_t kStrideLarge = 3072;

// 2048 for 720K, 3072 for every other type, None included.
std::uint32_t BlockStride(FloppyType floppyType);

// The floppy format of a type; nothing for None.
std::optional<FloppyFormat> FloppyFormatOfType(FloppyType floppyType);
FloppyType FloppyTypeOfFormat(FloppyFormat format);
// Sectors of the floppy image of a type: 1440, 2400, 2880; 0 for None.
std::uint32_t FloppySectorsOfType(FloppyType floppyType);

// Whole strides in a first partition of `partitionLength` sectors: floor(L / stride),
// not limited to the 100 blocks a layout holds.
std::uint64_t BlocksThatFit(std::uint64_t partitionLength, std::uint32_t stride);
// A make job's block count: the wanted count cut to the blocks that fit, then to 100.
std::uint32_t BlockCountForJob(std::uint32_t wanted, std::uint64_t partitionLength, std::uint32_t stride);

// Sector of block `index`'s first sector; nothing when it lies past sector 0xFFFFFFFF.
std::optional<std::uint32_t> BlockStartSector(std::uint32_t baseSector, std::uint32_t index, std::uint32_t stride);

// "FLPPY0" to "FLPPY99".
std::string DefaultBlockIdentifier(std::uint32_t index);

// The low 32 bits of a drive's 64-bit sector figures, as blocks and the filter use them.
constexpr std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value & 0xFFFFFFFFu); }

}  // namespace quorvex

// Floppy images in and out of floppy blocks: a block written from an image file's bytes
// ("import"), a block read into a file's bytes ("export"), and the names exported files get.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "blocks/block_scan.h"
#include "disk/sector_device.h"

namespace quorvex {

// The floppy type of an image file of `bytes` bytes: exactly a 720K, 1.2M or 1.44M
// floppy's sectors, else kNoFloppyType.
FloppyType FloppyTypeOfImageSize(std::uint64_t bytes);

// How a transfer ended: SectorResult::Ok, or the failed transfer's result, the first sector of the
// transfer that failed, and the system's reason (taken right after it failed).
struct [[nodiscard]] BlockTransfer {
  SectorResult result = SectorResult::Ok;
  std::uint32_t failedSector = 0;
  int systemError = 0;

  bool Succeeded() const noexcept { return result == SectorResult::Ok; }
};

// Writes `image` (whole sectors) from `blockStart` on, in transfers of at most 50 sectors;
// the first failed transfer ends the import. The first sector (a floppy's boot sector) is
// zeros until the rest is flushed, then written; the last flush is the caller's, with the close.
BlockTransfer ImportBlockImage(SectorDevice& device, std::uint32_t blockStart, std::span<const std::uint8_t> image);

// Reads `sectors` sectors from `blockStart` on into `bytes` (resized to them), in
// transfers of at most 50 sectors; the first failed read ends the export.
BlockTransfer ExportBlockImage(SectorDevice& device, std::uint32_t blockStart, std::uint32_t sectors,
                               std::vector<std::uint8_t>& bytes);

// An exported block's file name, "NNN-IDENT.img": the block number in three digits, then
// its identifier with every character but letters, digits, '-' and '_' made '_' (so no
// '/', ".." or control byte from the disk reaches a file name); "NNN.img" for a block
// without an identifier.
std::string ExportFileName(const BlockEntry& entry);

}  // namespace quorvex

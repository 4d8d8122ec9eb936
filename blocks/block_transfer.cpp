/*
 * Moves whole floppy images between memory and consecutive device sectors, in chunks of at most
 * kTransferSectors, and builds the file name of an exported block. Import and export stop at the
 * first failed chunk and report that chunk's starting sector with the system error read straight
 * afterwards.
 */
#include "blocks/block_transfer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "blocks/block_layout.h"
#include "disk/trace.h"
#include "fat12/floppy_writer.h"

namespace quorvex {
namespace {

constexpr std::uint32_t kTransferSectors = kStagingSectors;  // the most one WriteSectors call takes

}  // namespace

// The match is exact: an image one byte longer or shorter than a listed geometry gives
// kNoFloppyType.
FloppyType FloppyTypeOfImageSize(std::uint64_t bytes) {
  for (const FloppyGeometry& geometry : kFloppyGeometries) {
    if (bytes == std::uint64_t{geometry.totalSectors} * kSectorSize) return geometry.type;
  }
  return kNoFloppyType;
}

BlockTransfer ImportBlockImage(SectorDevice& device, std::uint32_t blockStart, std::span<const std::uint8_t> image) {
  // The division drops a trailing part sector, and an image shorter than one sector returns Ok
  // with nothing written.
  const auto sectors = static_cast<std::uint32_t>(image.size() / kSectorSize);
  if (sectors == 0) return {};
  // The first sector (a floppy's boot sector) is zeros until the rest is on the medium,
  // and goes down behind a flush: an import cut off part-way leaves no floppy in the
  // block rather than one whose FATs and root are half the old block's.
  if (!RetireBootSector(device, blockStart)) return {SectorResult::TransferFailed, blockStart, device.LastError().code};
  // The image is read-only, so the first chunk is copied to have its boot sector zeroed; later
  // chunks go straight from the image.
  std::vector<std::uint8_t> head(image.begin(), image.begin() + std::size_t{std::min(kTransferSectors, sectors)} * kSectorSize);
  std::fill_n(head.begin(), kSectorSize, std::uint8_t{0});
  for (std::uint32_t done = 0; done < sectors; done += kTransferSectors) {
    const std::uint32_t chunk = std::min(kTransferSectors, sectors - done);
    // The span may run on to the image's end; chunk sets the length. With 120 sectors and 50 to a
    // transfer, the writes are 50, 50 and 20 sectors at offsets 0, 50 and 100.
    const SectorResult result = WriteSectors(device, chunk, blockStart + done,
                                             done == 0 ? std::span<const std::uint8_t>(head)
                                                       : image.subspan(std::size_t{done} * kSectorSize));
    if (result != SectorResult::Ok) return {result, blockStart + done, device.LastError().code};
  }
  if (const SectorResult flushed = FlushSectorDevice(device); flushed != SectorResult::Ok) {
    return {flushed, blockStart, device.LastError().code};
  }
  if (const SectorResult result = WriteSectors(device, 1, blockStart, image.first(kSectorSize)); result != SectorResult::Ok) {
    return {result, blockStart, device.LastError().code};
  }
  return {};
}

BlockTransfer ExportBlockImage(SectorDevice& device, std::uint32_t blockStart, std::uint32_t sectors,
                               std::vector<std::uint8_t>& bytes) {
  // The buffer has its full size before the first read and keeps it after a failure, so its size
  // says nothing about success.
  bytes.assign(std::size_t{sectors} * kSectorSize, 0);
  for (std::uint32_t done = 0; done < sectors; done += kTransferSectors) {
    const std::uint32_t chunk = std::min(kTransferSectors, sectors - done);
    const SectorResult result =
        ReadSectors(device, chunk, blockStart + done, std::span(bytes).subspan(std::size_t{done} * kSectorSize));
    if (result != SectorResult::Ok) return {result, blockStart + done, device.LastError().code};
  }
  return {};
}

std::string ExportFileName(const BlockEntry& entry) {
  char number[16];
  std::snprintf(number, sizeof number, "%03u", entry.block);
  std::string name = number;
  // Block 7 labelled "MY DISK" becomes "007-MY_DISK.img"; in another state, or with an empty
  // label, it is "007.img".
  if (entry.state == BlockState::Labelled) {
    std::string identifier = entry.label;
    for (char& c : identifier) {
      const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
      if (!plain) c = '_';
    }
    if (!identifier.empty()) name += "-" + identifier;
  }
  return name + ".img";
}

}  // namespace quorvex

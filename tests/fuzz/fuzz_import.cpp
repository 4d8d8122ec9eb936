// The image import over the bounds-checking device: an image of any size goes into block
// 1 and nowhere else; a size that is no floppy's is told apart first, as the command does.
#include <cstddef>
#include <cstdint>

#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "blocks/block_transfer.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_cast<void>(FloppyTypeOfImageSize(size));
  const std::span<const std::uint8_t> image(data, size - size % kSectorSize);
  const std::uint32_t start = 64;
  const std::uint32_t sectors = static_cast<std::uint32_t>(image.size() / kSectorSize);
  fuzz::FuzzDisk disk(std::vector<std::uint8_t>((std::size_t{start} * 2 + sectors) * kSectorSize, 0x5A));
  disk.disk->AllowWrites(start, sectors);
  SectorDevice device = OpenSectorDevice(fuzz::kFuzzDisk);
  if (!device) return 0;
  static_cast<void>(ImportBlockImage(device, start, image));
  static_cast<void>(CloseSectorDevice(device));
  // What was imported reads back as a block, or as none, without harm.
  SectorDevice reader = OpenSectorDevice(fuzz::kFuzzDisk, OpenMode::ReadOnly);
  static_cast<void>(JudgeFloppyBlocks(reader, start, 1, FloppyTypeOfImageSize(image.size())));
  static_cast<void>(CloseSectorDevice(reader));
  return 0;
}

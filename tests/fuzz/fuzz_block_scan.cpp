// The block scan and the disk's layout type over a random image, then every reader that a
// user's look at a disk runs (`info`'s probes, the files layer at each block it finds).
// The first input byte picks the type, the second the block count.
#include <cstddef>
#include <cstdint>

#include "blocks/block_layout.h"
#include "blocks/block_scan.h"
#include "disk/volume_probe.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/volume_walk.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto type = static_cast<FloppyType>(static_cast<int>(data[0] % 4) - 1);
  const std::uint32_t count = data[1] % 101;
  fuzz::FuzzDisk disk(fuzz::AsSectors(data + 2, size - 2));
  SectorDevice device = OpenSectorDevice(fuzz::kFuzzDisk, OpenMode::ReadOnly);
  if (!device) return 0;
  const BlockListing listing = JudgeFloppyBlocks(device, 0, count, type);
  static_cast<void>(ReadLayoutType(device, 0));
  std::uint32_t bytesPerSector = 0, sectorCount = 0;
  std::uint64_t start = 0, length = 0;
  static_cast<void>(ProbeDiskCapacity(fuzz::kFuzzDisk, bytesPerSector, sectorCount, start, length));
  const std::uint64_t sectors = disk.disk->Sectors();
  for (const BlockEntry& entry : listing.entries) {
    const std::uint64_t at = std::uint64_t{entry.block} * BlockStride(type);
    if (entry.state != BlockState::Unformatted && entry.state != BlockState::NotAccessed && at < sectors) {
      static_cast<void>(testing::WalkVolume(device, at, sectors - at));
    }
  }
  static_cast<void>(CloseSectorDevice(device));
  return 0;
}

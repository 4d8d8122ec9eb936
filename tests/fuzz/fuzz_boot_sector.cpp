// The boot-sector readers: the parameter block's parser and its check, the FAT type rule,
// the FAT-type probe of a volume at any sector, the first partition of sector 0, and the
// block rules that judge a floppy's boot sector.
#include <cstddef>
#include <cstdint>

#include "blocks/block_identifier.h"
#include "blocks/block_scan.h"
#include "disk/boot_sector.h"
#include "disk/volume_probe.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes = fuzz::AsSectors(data, size);
  const std::span<const std::uint8_t> sector(bytes.data(), kSectorSize);
  static_cast<void>(ClassifyBootSector(sector));
  static_cast<void>(ClassifyBootSector(std::span<const std::uint8_t>(data, size)));  // any length
  if (const auto bpb = ParseBootSector(std::span<const std::uint8_t>(data, size))) {
    static_cast<void>(Validate(*bpb));
    static_cast<void>(bpb->FirstDataSector());
  }
  static_cast<void>(FirstPartitionOfSector0(sector, bytes.size()));
  static_cast<void>(FloppyTypeOfBootSector(sector));
  for (const FloppyType type : {FloppyType::Size720K, FloppyType::Size1200K, FloppyType::Size1440K, kNoFloppyType}) {
    static_cast<void>(IsValidBlockBootSector(sector, type));
    for (const std::uint32_t start : {0u, 3072u, 0xFFFFF000u}) {
      static_cast<void>(RootSectorOfBlock(sector, start, type));
      std::uint32_t labelSector = 0;
      static_cast<void>(FindLabelSector(sector, start, type, labelSector));
    }
  }
  fuzz::FuzzDisk disk(bytes);
  static_cast<void>(ProbeFatType(fuzz::kFuzzDisk));
  static_cast<void>(ProbeFatTypeAt(fuzz::kFuzzDisk, bytes.size() / kSectorSize > 1 ? 1 : 0));
  return 0;
}

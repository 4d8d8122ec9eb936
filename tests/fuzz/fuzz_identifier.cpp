// The block rename over random boot and root sectors, over the bounds-checking device: the
// only sector it may ever write is the label sector a floppy of the type has, and only
// when the boot sector is that floppy's. Input: a type byte, the identifier's length and
// bytes, then the block's first sectors (boot sector, FATs, root).
#include <cstddef>
#include <cstdint>
#include <string>

#include "blocks/block_identifier.h"
#include "blocks/block_layout.h"
#include "disk/clock.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto type = static_cast<FloppyType>(data[0] % 3);
  const std::size_t length = std::min<std::size_t>(data[1] % 12, size - 2);
  const std::string identifier(reinterpret_cast<const char*>(data + 2), length);
  const std::size_t rest = size - 2 - length;
  // A block a few sectors in: what lies before and after it is not the rename's.
  const std::uint32_t start = 8;
  std::vector<std::uint8_t> image(std::size_t{start} * kSectorSize + 40 * kSectorSize, 0);
  std::copy(data + 2 + length, data + 2 + length + std::min(rest, std::size_t{40} * kSectorSize),
            image.begin() + static_cast<std::ptrdiff_t>(std::size_t{start} * kSectorSize));
  fuzz::FuzzDisk disk(std::move(image));
  disk.disk->AllowWrites(*IdentifierSector(start, type), 1);
  SectorDevice device = OpenSectorDevice(fuzz::kFuzzDisk);
  if (!device) return 0;
  std::string stored;
  static_cast<void>(RenameBlock(device, start, type, identifier, LocalTime{2024, 3, 9, 13, 45, 59}, &stored));
  IdentifierFault fault = IdentifierFault::None;
  static_cast<void>(NormalizedIdentifier(identifier, fault));
  static_cast<void>(ReusableIdentifier(identifier));
  static_cast<void>(CloseSectorDevice(device));
  return 0;
}

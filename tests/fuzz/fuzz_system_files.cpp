// The system-file copy with a random boot sector and random system files, over the
// bounds-checking device: it may write only inside the volume the boot sector describes.
// Input: 512 bytes of boot sector, one byte of DOS version, then three files, each a
// 16-bit little-endian length (at most 16 KiB is used) and its bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "disk/bytes.h"
#include "fat12/bootable_floppy.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvex;

namespace {

constexpr std::uint32_t kDiskSectors = 2880;

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("quorvex-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    SetSystemFileFolder(path);
    return path;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kSectorSize + 1) return 0;
  // The volume the boot sector claims is the copy's whole region. The disk holds it, cut
  // to 2880 sectors, and ends a little past it, so that a write beyond the volume lands and
  // is caught; a volume claimed larger than the disk meets the disk's end, where a write
  // falls short, as on a real disk.
  const std::span<const std::uint8_t> claimed(data, kSectorSize);
  const std::uint16_t total16 = GetLe16(claimed, 19);
  const std::uint32_t volume = total16 != 0 ? std::uint32_t{total16} : GetLe32(claimed, 32);
  const std::uint32_t total = std::min(volume, kDiskSectors);
  std::vector<std::uint8_t> image((std::size_t{total} + 64) * kSectorSize, 0);
  std::copy(data, data + kSectorSize, image.begin());
  const std::span<const std::uint8_t> bootSector(image.data(), kSectorSize);
  const DosVersion version = static_cast<DosVersion>(data[kSectorSize] % 3);
  std::size_t at = kSectorSize + 1;
  for (const char* prefix : {"OS6", "OS7"}) {
    for (char letter = 'A'; letter <= 'C'; ++letter) std::filesystem::remove(Folder() / (std::string(prefix) + letter));
  }
  for (char letter = 'A'; letter <= 'C' && at + 2 <= size; ++letter) {
    std::size_t length = std::min<std::size_t>(GetLe16(std::span<const std::uint8_t>(data + at, 2), 0), 16384);
    at += 2;
    length = std::min(length, size - at);
    for (const char* prefix : {"OS6", "OS7"}) {
      std::ofstream(Folder() / (std::string(prefix) + letter), std::ios::binary)
          .write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(length));
    }
    at += length;
  }

  fuzz::FuzzDisk disk(image);
  disk.disk->AllowWrites(0, volume);
  SectorDevice device = OpenSectorDevice(fuzz::kFuzzDisk);
  if (!device) return 0;
  SystemFileReport report;
  static_cast<void>(CopyDosSystemFiles(device, 0, version, bootSector, &report));
  static_cast<void>(CheckDosSystemFiles(version, bootSector));
  static_cast<void>(CloseSectorDevice(device));
  return 0;
}

// The files layer on a random volume: the directory walk and FAT-chain following of every
// directory and file, then every write operation, over the bounds-checking device: no
// sector outside the volume its boot sector describes (within the window) is written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "disk/bytes.h"
#include "disk/clock.h"
#include "files/fat_volume.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/volume_walk.h"

using namespace quorvex;

// Works on one input in two passes: a read-only walk of the whole image, then a single mounted
// volume that takes the write calls in order, each working on what the earlier ones left. Results
// are dropped, since refusing a broken volume is a normal outcome; a run fails only by crashing or
// by the disk's abort.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> image = fuzz::AsSectors(data, size);
  const std::span<const std::uint8_t> boot(image.data(), kSectorSize);
  // The 16-bit sector count wins unless it is zero; with 0 at offset 19 and 5000 at offset 32, the
  // total is 5000.
  const std::uint16_t total16 = GetLe16(boot, 19);
  const std::uint64_t total = total16 != 0 ? total16 : GetLe32(boot, 32);
  // Taken before the image is moved into the disk, which leaves the vector unusable for this.
  const std::uint64_t sectors = image.size() / kSectorSize;
  fuzz::FuzzDisk disk(std::move(image));
  // A boot sector claiming 2880 sectors on a 3-sector input opens only sectors 0 to 2.
  disk.disk->AllowWrites(0, std::min(total, sectors));
  SectorDevice device = OpenSectorDevice(fuzz::kFuzzDisk);
  if (!device) return 0;
  static_cast<void>(testing::WalkVolume(device, 0, sectors));
  // A fixed time keeps a crashing input reproducible.
  auto opened = OpenFatVolume(device, 0, {sectors}, FixedClock(LocalTime{2024, 3, 9, 13, 45, 59}));
  if (opened) {
    FatVolume& volume = opened.Value();
    std::string firstFile, firstDirectory;
    if (auto listed = volume.List("")) {
      for (const FileEntry& entry : listed.Value()) {
        // Later entries overwrite earlier ones, so each string ends up with the last name of its
        // kind.
        if (entry.name == "." || entry.name == "..") continue;
        (entry.IsDirectory() ? firstDirectory : firstFile) = entry.name;
      }
    }
    const std::vector<std::uint8_t> content(1500, 0x42);
    static_cast<void>(volume.WriteFile("A fuzzed file.bin", content));
    WriteOptions replace;
    replace.replace = true;
    if (!firstFile.empty()) {
      static_cast<void>(volume.WriteFile(firstFile, content, replace));
      static_cast<void>(volume.Rename(firstFile, "Renamed by the fuzzer.txt"));
      // Uses the new name, so it reaches the file only if the rename succeeded.
      static_cast<void>(volume.Remove("Renamed by the fuzzer.txt"));
    }
    static_cast<void>(volume.MakeDirectory("New folder"));
    if (!firstDirectory.empty()) {
      // Gives the removal below a directory that is not empty, if this write succeeds.
      static_cast<void>(volume.WriteFile(firstDirectory + "/inner.txt", content));
      static_cast<void>(volume.RemoveDirectory(firstDirectory));
    }
    static_cast<void>(volume.RemoveDirectory("New folder"));
    static_cast<void>(volume.FreeBytes());
  }
  static_cast<void>(CloseSectorDevice(device));
  return 0;
}

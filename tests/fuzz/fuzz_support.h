// What the fuzz targets share: a probe disk over an input's bytes, registered by name,
// that aborts on any write outside the region the job was given (libFuzzer reports the
// abort as a crash, with the input that caused it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "disk/sector_device.h"
#include "tests/support/probe_disk.h"

namespace quorvex::fuzz {

inline constexpr const char* kFuzzDisk = "fuzzdisk";

// The input as whole sectors (the last one padded with zeros), at least `minSectors`.
inline std::vector<std::uint8_t> AsSectors(const std::uint8_t* data, std::size_t size, std::size_t minSectors = 1) {
  const std::size_t sectors = std::max(minSectors, (size + kSectorSize - 1) / kSectorSize);
  std::vector<std::uint8_t> bytes(sectors * kSectorSize, 0);
  if (size > 0) std::copy(data, data + std::min(size, bytes.size()), bytes.begin());
  return bytes;
}

struct FuzzDisk {
  explicit FuzzDisk(std::vector<std::uint8_t> image)
      : disk(std::make_shared<testing::ProbeDisk>(std::move(image))),
        registration(testing::RegisterProbeDisk(kFuzzDisk, disk)) {
    disk->abortOnViolation = true;
  }
  std::shared_ptr<testing::ProbeDisk> disk;
  SectorDeviceRegistration registration;
};

}  // namespace quorvex::fuzz

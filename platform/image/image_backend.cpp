/*
 * Answers a disk's identity, capacity and layout queries from fixed strings, the image's size and
 * its sector 0, and ties a device name to opening the image file.
 */
#include "platform/image/image_backend.h"

#include <algorithm>

#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"

namespace quorvex {

bool ImageBackend::QueryStorageDescriptor(StorageDescriptor& descriptor) {
  descriptor.busType = kBusTypeUsb;
  descriptor.removableMedia = true;
  descriptor.vendorId = kImageVendorId;
  descriptor.productId = kImageProductId;
  return true;
}

bool CapacityAnswerForSize(std::uint64_t sizeBytes, std::array<std::uint8_t, 8>& answer) {
  // A partial last block is dropped and both fields are big-endian: 1049000 bytes make 2048
  // blocks, so the answer is 00 00 07 FF 00 00 02 00.
  const std::uint64_t blocks = sizeBytes / kSectorSize;
  if (blocks == 0) return false;
  // READ CAPACITY(10) reports at most 0xFFFFFFFF as the last block.
  const auto lastBlock = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks - 1, 0xFFFFFFFFu));
  for (int i = 0; i < 4; ++i) {
    answer[i] = static_cast<std::uint8_t>(lastBlock >> (24 - 8 * i));
    answer[4 + i] = static_cast<std::uint8_t>(kSectorSize >> (24 - 8 * i));
  }
  return true;
}

bool ImageBackend::ReadCapacity10(std::array<std::uint8_t, 8>& answer) {
  if (CapacityAnswerForSize(SizeBytes(), answer)) return true;
  SetLastSystemError(kErrorDiskEmpty);
  return false;
}

LayoutAnswer ImageBackend::QueryDriveLayout(std::size_t /*bufferBytes*/, PartitionExtent& first) {
  std::array<std::uint8_t, kSectorSize> sector0{};
  // An image shorter than one sector is not read and still answers Done, with the extent reset
  // below.
  if (SizeBytes() >= kSectorSize && !ReadSector0(sector0)) return LayoutAnswer::Failed;
  first = FirstPartitionOfSector0(sector0, SizeBytes());
  if (SizeBytes() < kSectorSize) first = {};
  return LayoutAnswer::Done;
}

SectorDeviceRegistration RegisterImageDevice(const std::string& name, const std::string& path) {
  // The path is captured by copy because the opener can run after the caller's string is gone.
  return SectorDeviceRegistration(name, ModalSectorDeviceOpener([path](OpenMode mode) { return OpenImageBackend(path, mode); }));
}

}  // namespace quorvex

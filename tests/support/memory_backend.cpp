/*
 * Serves sector transfers from a byte vector and makes chosen calls fail or fall short. Bytes and
 * call records sit in the shared MemoryDisk, while the position and the fault counters belong to
 * one backend. Each transfer starts where the last seek or transfer ended and advances by the
 * bytes really moved.
 */
#include "tests/support/memory_backend.h"

#include <algorithm>
#include <cstring>

#include "disk/sector_device.h"
#include "disk/trace.h"

namespace quorvex::testing {

std::optional<std::uint64_t> MemoryBackend::Seek(std::uint64_t position) {
  ++disk_->seeks;
  ++seekCount_;
  // The counter is raised first, so it is at least 1 here and a fault number of 0 matches no call.
  if (seekCount_ == faults_.failSeek) {
    SetLastSystemError(faults_.errorCode);
    return std::nullopt;
  }
  position_ = position;
  // Only the reported position is off; position_ is where the caller asked. The caller notices by
  // comparing the two.
  if (seekCount_ == faults_.misplaceSeek) return position + 1;
  return position;
}

bool MemoryBackend::Read(std::span<std::uint8_t> buffer, std::size_t& moved) {
  ++readCount_;
  disk_->reads.push_back(position_);
  moved = 0;
  if (readCount_ == faults_.failRead) {
    SetLastSystemError(faults_.errorCode);
    return false;
  }
  const std::size_t size = disk_->bytes.size();
  // On a 1024-byte disk, 512 bytes wanted at 768 become 256. The call still returns true, so
  // `moved` alone shows the shortfall.
  std::size_t wanted = position_ < size ? std::min<std::size_t>(buffer.size(), size - position_) : 0;
  if (readCount_ == faults_.shortRead && wanted > 0) wanted -= 1;
  std::memcpy(buffer.data(), disk_->bytes.data() + position_, wanted);
  moved = wanted;
  position_ += moved;
  return true;
}

bool MemoryBackend::Write(std::span<const std::uint8_t> data, std::size_t& moved) {
  ++writeCount_;
  // Records the size asked for, even if the write then fails or is cut short.
  disk_->writes.push_back({position_, data.size()});
  moved = 0;
  if (writeCount_ == faults_.failWrite) {
    SetLastSystemError(faults_.errorCode);
    return false;
  }
  const std::size_t size = disk_->bytes.size();
  std::size_t wanted = position_ < size ? std::min<std::size_t>(data.size(), size - position_) : 0;
  if (writeCount_ == faults_.shortWrite && wanted > 0) wanted -= 1;
  std::memcpy(disk_->bytes.data() + position_, data.data(), wanted);
  moved = wanted;
  position_ += moved;
  return true;
}

bool MemoryBackend::Flush() {
  ++flushCount_;
  if (flushCount_ == faults_.failFlush) {
    SetLastSystemError(faults_.errorCode);
    return false;
  }
  // Counts successful flushes only, unlike seeks, which are counted even when they fail.
  ++disk_->flushes;
  return true;
}

bool MemoryBackend::QueryStorageDescriptor(StorageDescriptor& answer) {
  if (!disk_->descriptor) return false;
  answer = *disk_->descriptor;
  return true;
}

bool MemoryBackend::ReadCapacity10(std::array<std::uint8_t, 8>& answer) {
  if (!disk_->capacityAnswer) return false;
  answer = *disk_->capacityAnswer;
  return true;
}

LayoutAnswer MemoryBackend::QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) {
  disk_->layoutBufferSizes.push_back(bufferBytes);
  if (!disk_->layoutBytesNeeded) return LayoutAnswer::Failed;
  if (bufferBytes < *disk_->layoutBytesNeeded) return LayoutAnswer::BufferTooSmall;
  first = disk_->firstPartition;
  return LayoutAnswer::Done;
}

RegisteredMemoryDevice::RegisteredMemoryDevice(std::string name, std::shared_ptr<MemoryDisk> disk,
                                               Faults faults)
    : name_(std::move(name)) {
  // Each open gets a new backend with counters at 0, so the same faults strike again after a
  // reopen.
  RegisterSectorDevice(name_, [disk, faults] { return std::make_unique<MemoryBackend>(disk, faults); });
}

RegisteredMemoryDevice::~RegisteredMemoryDevice() { UnregisterSectorDevice(name_); }

}  // namespace quorvex::testing

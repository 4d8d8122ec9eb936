// Test backends: a disk in memory that records every call, and fault injection over it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <array>
#include <string>
#include <vector>

#include "disk/sector_backend.h"

namespace quorvex::testing {

struct WriteCall {
  std::uint64_t position;
  std::size_t bytes;
};

// Fixed-size disk in memory. Transfers stop at its end (short transfer), like a disk.
class MemoryDisk {
 public:
  explicit MemoryDisk(std::size_t sizeBytes, std::uint8_t initial = 0) : bytes(sizeBytes, initial) {}

  std::vector<std::uint8_t> bytes;
  std::vector<WriteCall> writes;
  std::vector<std::uint64_t> reads;
  int seeks = 0;
  int flushes = 0;

  // Answers to the disk queries.
  std::optional<StorageDescriptor> descriptor;
  std::optional<std::array<std::uint8_t, 8>> capacityAnswer;
  // Smallest drive-layout buffer that succeeds; nothing means the layout query fails.
  std::optional<std::size_t> layoutBytesNeeded;
  PartitionExtent firstPartition;
  std::vector<std::size_t> layoutBufferSizes;  // every size asked for

  std::span<const std::uint8_t> Sector(std::uint64_t sector) const {
    return std::span<const std::uint8_t>(bytes).subspan(sector * 512, 512);
  }
};

// What to break, counted from 1 over the backend's lifetime; 0 means never.
struct Faults {
  int failSeek = 0;
  int misplaceSeek = 0;  // the seek lands one byte off
  int failRead = 0;
  int shortRead = 0;
  int failWrite = 0;
  int shortWrite = 0;
  int failFlush = 0;
  int errorCode = 5;  // EIO
};

class MemoryBackend : public SectorBackend {
 public:
  MemoryBackend(std::shared_ptr<MemoryDisk> disk, Faults faults = {})
      : disk_(std::move(disk)), faults_(faults) {}

  std::optional<std::uint64_t> Seek(std::uint64_t position) override;
  bool Read(std::span<std::uint8_t> buffer, std::size_t& moved) override;
  bool Write(std::span<const std::uint8_t> data, std::size_t& moved) override;
  bool Flush() override;

  bool QueryStorageDescriptor(StorageDescriptor& answer) override;
  bool ReadCapacity10(std::array<std::uint8_t, 8>& answer) override;
  LayoutAnswer QueryDriveLayout(std::size_t bufferBytes, PartitionExtent& first) override;

 private:
  std::shared_ptr<MemoryDisk> disk_;
  Faults faults_;
  std::uint64_t position_ = 0;
  int seekCount_ = 0;
  int readCount_ = 0;
  int writeCount_ = 0;
  int flushCount_ = 0;
};

// Registers `name` to open a MemoryBackend over `disk` with `faults`; unregisters on
// destruction.
class RegisteredMemoryDevice {
 public:
  RegisteredMemoryDevice(std::string name, std::shared_ptr<MemoryDisk> disk, Faults faults = {});
  ~RegisteredMemoryDevice();
  RegisteredMemoryDevice(const RegisteredMemoryDevice&) = delete;
  RegisteredMemoryDevice& operator=(const RegisteredMemoryDevice&) = delete;

 private:
  std::string name_;
};

}  // namespace quorvex::testing

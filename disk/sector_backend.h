// What a platform provides behind a sector device: positioned transfers, a flush,
// and the answers to the disk queries that the volume probes make on an open device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quorvex {

// Bus types as the storage descriptor reports them.
inline constexpr std::uint32_t kBusTypeUnknown = 0;
inline constexpr std::uint32_t kBusTypeAta = 3;
inline constexpr std::uint32_t kBusTypeUsb = 7;

struct StorageDescriptor {
  std::uint32_t busType = kBusTypeUnknown;
  bool removableMedia = false;
  std::string vendorId;   // as the device reports it, blanks included
  std::string productId;
};

// One partition entry of a drive layout, in bytes.
struct PartitionExtent {
  std::uint64_t startingOffset = 0;
  std::uint64_t partitionLength = 0;
};

enum class LayoutAnswer { Done, BufferTooSmall, Failed };

class SectorBackend {
 public:
  virtual ~SectorBackend() = default;

  // Moves to a byte position from the start; answers the position reached, or nothing
  // when the call itself failed (the last system error is then set).
  virtual std::optional<std::uint64_t> Seek(std::uint64_t position) = 0;
  // Transfer at the current position. False when the call failed (last system error set);
  // otherwise `moved` holds the bytes moved, which may be fewer than asked.
  virtual bool Read(std::span<std::uint8_t> buffer, std::size_t& moved) = 0;
  virtual bool Write(std::span<const std::uint8_t> data, std::size_t& moved) = 0;
  // Makes written bytes durable on the medium.
  virtual bool Flush() = 0;

  // Writes the pieces one after another from the current position, as one call where the
  // platform gathers (large fills repeat one buffer many times). `moved` counts the bytes
  // of all pieces moved; false when the call failed. The default writes piece by piece and
  // stops at the first failed or short piece.
  virtual bool WriteGathered(std::span<const std::span<const std::uint8_t>> pieces,
                             std::size_t& moved) {
    moved = 0;
    for (const auto piece : pieces) {
      std::size_t done = 0;
      const bool called = Write(piece, done);
      moved += done;
      if (!called || done != piece.size()) return called;
    }
    return true;
  }

  // A hint that `bytes` from `position` will be read soon, so that a platform may start
  // fetching them all at once; nothing moves and nothing fails. The default ignores it.
  virtual void WillRead(std::uint64_t /*position*/, std::uint64_t /*bytes*/) {}

  // Disk queries. The defaults answer as a device that supports none of them.
  virtual bool QueryStorageDescriptor(StorageDescriptor& /*descriptor*/) { return false; }
  // The 8 data bytes of SCSI READ CAPACITY(10): last LBA and block length, big-endian.
  virtual bool ReadCapacity10(std::array<std::uint8_t, 8>& /*answer*/) { return false; }
  // The drive layout into a buffer of `bufferBytes`; on Done, `first` is entry 0
  // (all zero when the layout has no partitions).
  virtual LayoutAnswer QueryDriveLayout(std::size_t /*bufferBytes*/, PartitionExtent& /*first*/) {
    return LayoutAnswer::Failed;
  }
};

}  // namespace quorvex

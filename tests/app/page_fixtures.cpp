/*
 * Registers in-memory disks under device names and records what a page asks of its filter service.
 * Opening a registered name builds a counting backend around a fresh MemoryBackend, and reads and
 * writes pass through it to the one shared MemoryDisk, so contents outlast a close. The filter
 * service keeps its records under a mutex, so a test can read them while a worker adds more.
 */
#include "tests/app/page_fixtures.h"

#include "disk/sector_device.h"
#include "disk/trace.h"

namespace quorvex::testing {
namespace {

// Holds a reference to its TrackedDisk, so that object must outlive every backend opened from it.
class TrackedBackend : public SectorBackend {
 public:
  TrackedBackend(TrackedDisk& owner, std::unique_ptr<SectorBackend> inner) : owner_(owner), inner_(std::move(inner)) {
    ++owner_.opens;
  }
  ~TrackedBackend() override { ++owner_.closes; }

  std::optional<std::uint64_t> Seek(std::uint64_t position) override { return inner_->Seek(position); }
  bool Read(std::span<std::uint8_t> buffer, std::size_t& moved) override { return inner_->Read(buffer, moved); }
  bool Write(std::span<const std::uint8_t> data, std::size_t& moved) override {
    // The gate is reached before the bytes are passed on, so the disk is still unchanged by this
    // write while it is held. The flag belongs to one backend: a second open stops at its own
    // first write again.
    if (owner_.gate != nullptr && !gated_) {
      gated_ = true;
      owner_.gate->Reach();
    }
    return inner_->Write(data, moved);
  }
  bool Flush() override { return inner_->Flush(); }
  bool QueryStorageDescriptor(StorageDescriptor& answer) override { return inner_->QueryStorageDescriptor(answer); }
  bool ReadCapacity10(std::array<std::uint8_t, 8>& answer) override { return inner_->ReadCapacity10(answer); }
  LayoutAnswer QueryDriveLayout(std::size_t bytes, PartitionExtent& first) override {
    return inner_->QueryDriveLayout(bytes, first);
  }

 private:
  TrackedDisk& owner_;
  std::unique_ptr<SectorBackend> inner_;
  bool gated_ = false;
};

}  // namespace

TrackedDisk::TrackedDisk(std::string name, std::uint32_t sectors, std::uint8_t fill, Faults faults)
    : disk(std::make_shared<MemoryDisk>(std::size_t{sectors} * 512, fill)), name_(std::move(name)) {
  // The factory keeps `this`, which is why the destructor unregisters the name and the class
  // cannot be copied.
  RegisterSectorDevice(name_, [this, faults]() -> std::unique_ptr<SectorBackend> {
    return std::make_unique<TrackedBackend>(*this, std::make_unique<MemoryBackend>(disk, faults));
  });
}

TrackedDisk::~TrackedDisk() { UnregisterSectorDevice(name_); }

void AddUsbDisk(RecordedDiskSource& source, const std::string& driveName, std::uint32_t diskNumber,
                std::uint32_t sectors, std::uint32_t sectorSize, bool filterPresent) {
  // A sector size of 0 still gives the volume a size, counted in 512-byte sectors: 2048 sectors
  // make 1048576 bytes. The capacity below keeps the 0 as given.
  source.volumes.push_back(RecordedDiskSource::UsbVolume(driveName, diskNumber, Fat16,
                                                         std::uint64_t{sectors} * (sectorSize == 0 ? 512 : sectorSize)));
  RecordedDisk disk;
  disk.capacity = {sectorSize, sectors, 0, sectors};
  disk.filterPresent = filterPresent;
  source.disks["physicaldrive" + std::to_string(diskNumber)] = disk;
}

void RecordingFilterService::RestartVolume(std::string_view driveName) {
  // Asked before the lock is taken, so the callback may call this object's own readers. Both lists
  // then grow under one lock, and entry i of each describes the same restart.
  const bool open = diskOpen ? diskOpen() : false;
  std::lock_guard lock(mutex_);
  restarts_.emplace_back(driveName);
  openAtRestart_.push_back(open);
}

SystemStatus RecordingFilterService::PrepareDiskForWriting(std::string_view deviceObjectName) {
  {
    // The name is recorded even when the answer is a failure.
    std::lock_guard lock(mutex_);
    prepared_.emplace_back(deviceObjectName);
  }
  return prepareAnswer == 0 ? SystemStatus::Failed(prepareError) : SystemStatus::Done();
}

std::vector<std::string> RecordingFilterService::Restarts() {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::vector<std::string> RecordingFilterService::Prepared() {
  std::lock_guard lock(mutex_);
  return prepared_;
}

std::vector<bool> RecordingFilterService::OpenAtRestart() {
  std::lock_guard lock(mutex_);
  return openAtRestart_;
}

}  // namespace quorvex::testing

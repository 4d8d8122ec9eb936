// What the page tests share: disks in memory behind device names, recorded USB volumes
// for the enumeration, and a filter service that records its calls.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/recorded_disk_source.h"
#include "filter/filter_service.h"
#include "tests/support/memory_backend.h"
#include "tests/support/thread_gate.h"

namespace quorvex::testing {

// A disk in memory that opens by `name` and counts its opens and closes.
class TrackedDisk {
 public:
  TrackedDisk(std::string name, std::uint32_t sectors, std::uint8_t fill = 0x5A, Faults faults = {});
  ~TrackedDisk();
  TrackedDisk(const TrackedDisk&) = delete;
  TrackedDisk& operator=(const TrackedDisk&) = delete;

  std::shared_ptr<MemoryDisk> disk;
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  ThreadGate* gate = nullptr;  // set before the format starts: holds its first write

  bool Open() const { return opens.load() > closes.load(); }

 private:
  std::string name_;
};

// One USB volume of one disk, numbered `diskNumber` ("physicaldrive<n>"), as the
// enumeration finds it.
void AddUsbDisk(RecordedDiskSource& source, const std::string& driveName, std::uint32_t diskNumber,
                std::uint32_t sectors, std::uint32_t sectorSize = 512, bool filterPresent = false);

class RecordingFilterService : public FilterService {
 public:
  bool InstallFilterService() override { return 1; }
  FilterChangeResult ChangeBlockFilter(FilterChange, std::string_view, DriveRecord&) override { return kFilterChangeDone; }
  bool RestartDevice(std::string_view) override { return 1; }
  void RestartVolume(std::string_view driveName) override;
  SystemStatus PrepareDiskForWriting(std::string_view deviceObjectName) override;

  // Answer of PrepareDiskForWriting, and the code it fails with when it is 0.
  int prepareAnswer = 1;
  int prepareError = 0;
  // Asked while restarting: whether the disk being restarted is still open.
  std::function<bool()> diskOpen;

  std::vector<std::string> Restarts();
  std::vector<std::string> Prepared();
  std::vector<bool> OpenAtRestart();

 private:
  std::mutex mutex_;
  std::vector<std::string> restarts_;
  std::vector<std::string> prepared_;
  std::vector<bool> openAtRestart_;
};

}  // namespace quorvex::testing

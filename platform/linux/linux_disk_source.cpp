/*
 * Scans sysfs for disks, gives the eligible ones numbers and sector-device names, and answers
 * questions about a volume through read-only opens. ListVolumes must run first: it takes a new
 * scan, retires identities no longer offered, registers the rest and rebuilds the name table that
 * OpenVolume looks names up in. disks_, volumes_ and diskNumbers_ are tied together by index and
 * are replaced together, while numbered_ lasts from scan to scan, so a disk that stays keeps its
 * number. A volume from OpenVolume refers into disks_ and must not be used after the next
 * ListVolumes.
 */
#include "platform/linux/linux_disk_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>

#include "discovery/drive_record.h"
#include "disk/sector_device.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/linux/block_backend.h"
#include "platform/linux/scsi_capacity.h"

namespace quorvex {
namespace {

// An open file descriptor, closed on every path.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two copies would close the same descriptor twice. OpenForReading can still return one by
  // value, because the returned temporary is built directly in the caller's object.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_;
};

FileHandle OpenForReading(const std::filesystem::path& node) {
  // O_NONBLOCK: a removable drive answers the open without waiting for its medium.
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Saved at once, since a later library call may overwrite errno. The caller gets a handle that
  // is not open and tests IsOpen.
  if (fd < 0) SetLastSystemError(errno);
  return FileHandle(fd);
}

// Turns "8:17" into makedev(8, 17). Nothing comes back when the colon is missing or either side
// does not start with a number; characters after the minor's digits are ignored.
std::optional<dev_t> ParseDev(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned major = 0;
  unsigned minor = 0;
  if (std::from_chars(text.data(), text.data() + colon, major).ec != std::errc{} ||
      std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor).ec != std::errc{}) {
    return std::nullopt;
  }
  return ::makedev(major, minor);
}

// The key of numbered_ and of the shared disk numbers. Device 8:16 with sequence 12 gives
// "block:8:16#12"; with sequence 0 the sysfs device path takes the place of the 12.
std::string IdentityOf(const SysfsDisk& disk) {
  // The disk sequence tells a new stick on a reused kernel name from the old one.
  return "block:" + disk.dev + "#" + (disk.diskSequence != 0 ? std::to_string(disk.diskSequence) : disk.devicePath);
}

std::string Underscored(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

class LinuxVolume : public SourceVolume {
 public:
  // Keeps references to the source's paths and scan entry, not copies, so the source must outlive
  // the volume. A null partition means the whole disk is the volume.
  LinuxVolume(const HostPaths& paths, const SysfsDisk& disk, const SysfsPartition* partition,
              std::string driveName, std::uint32_t diskNumber, BlockFilter* filter)
      : paths_(paths), disk_(disk), partition_(partition), driveName_(std::move(driveName)),
        diskNumber_(diskNumber), filter_(filter) {}

  std::optional<DiskDescriptor> QueryStorageDescriptor() override {
    DiskDescriptor descriptor;
    // The USB flag is tested first, so it decides even if the path would also match "ata".
    descriptor.busType = disk_.usb                                  ? kBusTypeUsb
                         : RunsThroughBus(disk_.devicePath, "ata") ? kBusTypeAta
                                                                    : kBusTypeUnknown;
    descriptor.vendorId = disk_.vendor;
    descriptor.productId = disk_.model;
    return descriptor;
  }

  std::optional<DeviceNumber> QueryDeviceNumber() override {
    return DeviceNumber{disk_.cdRom ? kDeviceTypeCdRom : kDeviceTypeDisk, diskNumber_};
  }

  FatType ProbeFatType() override {
    // Opens the volume's own node, so for a partition the sector classified is the partition's
    // first, not the disk's.
    const FileHandle file = OpenForReading(paths_.dev / driveName_);
    std::array<std::uint8_t, kSectorSize> sector{};
    if (!file.IsOpen() || !ReadFirstSector(file.Get(), sector)) return FatNone;
    return ClassifyBootSector(sector);
  }

  std::uint64_t TotalBytes() override {
    // Scan sizes count units of kSectorSize whatever the disk's logical block size is.
    return (partition_ != nullptr ? partition_->size : disk_.size) * kSectorSize;
  }

  DiskCapacity ProbeDiskCapacity(const std::string& /*deviceName*/) override {
    DiskCapacity capacity;
    // Opens the whole disk even when the volume is a partition, because the capacity and the first
    // partition describe the disk.
    const FileHandle file = OpenForReading(paths_.dev / disk_.name);
    if (!file.IsOpen()) return capacity;
    std::array<std::uint8_t, 8> answer{};
    // The kernel's size and block size go in as the fallback, and either source fills the same 8
    // bytes, so one decoder serves both. If this fails the two figures keep their defaults and the
    // first partition is still looked up.
    if (ReadCapacity10OrKernelSize(file.Get(), disk_.size * kSectorSize, disk_.logicalBlockSize, answer)) {
      const CapacityFigures figures = DecodeReadCapacity10(answer);
      capacity.sectorCount = figures.sectorCount;
      capacity.bytesPerSector = figures.bytesPerSector;
    }
    if (const auto first = FirstPartitionOfDisk(file.Get(), disk_.size * kSectorSize, disk_.partitions)) {
      // Byte offsets become counts of kSectorSize, not of bytesPerSector. The trace below shows
      // just the low 32 bits, so a start of 0x100000800 is printed as 800 while the field keeps
      // the full value.
      capacity.firstPartitionStart = first->startingOffset / kSectorSize;
      capacity.firstPartitionLength = first->partitionLength / kSectorSize;
      DebugTrace(" StartingOffset:%lx,PartitionLength:%lx",
                 static_cast<unsigned long>(capacity.firstPartitionStart & 0xFFFFFFFFu),
                 static_cast<unsigned long>(capacity.firstPartitionLength & 0xFFFFFFFFu));
    }
    return capacity;
  }

  // Only the volume's own disk: two sticks of one make cannot be taken for each other.
  std::optional<std::vector<DiskInterface>> ListDiskInterfaces() override {
    return std::vector<DiskInterface>{{true, LinuxInterfacePath(disk_), (paths_.dev / disk_.name).string()}};
  }

  bool ProbeFilter(const std::string& deviceName) override {
    // Any answer other than 1 counts as not served, as does having no filter.
    return filter_ != nullptr && filter_->ProbeFilter(deviceName) == 1;
  }

 private:
  const HostPaths& paths_;
  const SysfsDisk& disk_;
  const SysfsPartition* partition_;
  std::string driveName_;
  std::uint32_t diskNumber_;
  BlockFilter* filter_;
};

}  // namespace

// Vendor "Generic " and model "Flash Disk" on sdb give "block#sdb#ven_Generic&prod_Flash_Disk". A
// missing vendor or model leaves its part empty.
std::string LinuxInterfacePath(const SysfsDisk& disk) {
  return "block#" + disk.name + "#ven_" + Underscored(TrimBlanks(disk.vendor.value_or(""))) + "&prod_" +
         Underscored(TrimBlanks(disk.model.value_or("")));
}

LinuxDiskSource::LinuxDiskSource(HostPaths paths, DiskNumberRegistry& numbers)
    : paths_(std::move(paths)), numbers_(numbers) {}

// Retire erases the entry it is given, so taking the first one repeatedly empties the map, removes
// the registered names and returns the numbers to the registry.
LinuxDiskSource::~LinuxDiskSource() {
  while (!numbered_.empty()) Retire(numbered_.begin()->first);
}

bool LinuxDiskSource::Offered(const SysfsDisk& disk) const {
  return disk.usb && !disk.holdsSystem && !disk.cdRom;
}

void LinuxDiskSource::Register(const SysfsDisk& disk, Numbered& numbered) {
  const std::filesystem::path sysfs = paths_.sysfs;
  std::vector<std::string> names;
  // Registering again replaces the opener in place, so a name in use never goes missing.
  const auto registerNode = [&](const std::string& name, const std::string& nodeName, const std::string& dev) {
    const ExpectedBlockDevice expected{ParseDev(dev).value_or(0), disk.diskSequence};
    const std::string node = (paths_.dev / nodeName).string();
    // The opener captures copies because it runs later, when disks_ may hold another scan. The
    // expected device number and disk sequence travel with it for the check at open time.
    RegisterSectorDevice(name, [node, expected, sysfs](OpenMode mode) {
      return OpenBlockDeviceBackend(node, expected, sysfs, mode);
    });
    names.push_back(name);
  };
  registerNode(PhysicalDriveName(numbered.number), disk.name, disk.dev);
  // A disk with partitions is not registered under its kernel name: sdb holding sdb1 and sdb2 gets
  // its physical drive name, "sdb1" and "sdb2".
  if (disk.partitions.empty()) registerNode(disk.name, disk.name, disk.dev);
  for (const SysfsPartition& partition : disk.partitions) registerNode(partition.name, partition.name, partition.dev);
  // Drops names the new layout no longer has. If sdb had no partitions at the last scan and now
  // has sdb1, "sdb" is unregistered here.
  for (const std::string& old : numbered.registeredNames) {
    if (std::find(names.begin(), names.end(), old) == names.end()) UnregisterSectorDevice(old);
  }
  numbered.registeredNames = std::move(names);
}

void LinuxDiskSource::Retire(const std::string& identity) {
  const auto found = numbered_.find(identity);
  if (found == numbered_.end()) return;
  for (const std::string& name : found->second.registeredNames) UnregisterSectorDevice(name);
  numbers_.Release(identity);
  // The erase comes last: the destructor passes a reference to the entry's own key, which is gone
  // after this line.
  numbered_.erase(found);
}

std::vector<std::string> LinuxDiskSource::ListVolumes() {
  disks_ = ScanSysfsDisks(paths_);
  volumes_.clear();
  diskNumbers_.clear();

  // Disks that went away first: a new disk may reuse their kernel names.
  std::set<std::string> present;
  for (const SysfsDisk& disk : disks_) {
    if (Offered(disk)) present.insert(IdentityOf(disk));
  }
  // Collected first and retired afterwards, since Retire erases from the map this loop walks.
  std::vector<std::string> gone;
  for (const auto& [identity, numbered] : numbered_) {
    if (!present.count(identity)) gone.push_back(identity);
  }
  for (const std::string& identity : gone) Retire(identity);

  for (std::size_t i = 0; i < disks_.size(); ++i) {
    const SysfsDisk& disk = disks_[i];
    if (!Offered(disk)) continue;
    const std::string identity = IdentityOf(disk);
    Numbered& numbered = numbered_[identity];
    // A number of 0 marks an entry that operator[] has just created; a disk known from an earlier
    // scan skips Acquire.
    if (numbered.number == 0) numbered.number = numbers_.Acquire(identity);
    numbered.diskName = disk.name;
    // Again at every look: the disk may have been partitioned anew since the last one.
    Register(disk, numbered);
    diskNumbers_[i] = numbered.number;
  }

  // Volumes of disks that are not offered are listed too. They have no diskNumbers_ entry, so
  // OpenVolume gives them disk number 0.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < disks_.size(); ++i) {
    const SysfsDisk& disk = disks_[i];
    if (disk.partitions.empty()) {
      volumes_[disk.name] = {i, std::nullopt};
      names.push_back(disk.name);
      continue;
    }
    for (std::size_t p = 0; p < disk.partitions.size(); ++p) {
      volumes_[disk.partitions[p].name] = {i, p};
      names.push_back(disk.partitions[p].name);
    }
  }
  return names;
}

std::unique_ptr<SourceVolume> LinuxDiskSource::OpenVolume(const std::string& driveName) {
  const auto found = volumes_.find(driveName);
  if (found == volumes_.end()) {
    SetLastSystemError(ENOENT);
    return nullptr;
  }
  const SysfsDisk& disk = disks_[found->second.disk];
  const SysfsPartition* partition =
      found->second.partition ? &disk.partitions[*found->second.partition] : nullptr;
  // Could be opened for reading and writing: the node is there, this process may write
  // it, the kernel does not hold it read-only, and there is a medium. Checked without an
  // open so that no device is touched before it qualifies.
  const std::filesystem::path node = paths_.dev / driveName;
  struct stat status {};
  if (::stat(node.c_str(), &status) != 0 || ::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    SetLastSystemError(errno);
    return nullptr;
  }
  if (disk.readOnly) {
    SetLastSystemError(EROFS);
    return nullptr;
  }
  // For a partition its own size counts, not the disk's. A card reader with an empty slot is a
  // typical disk of size 0.
  if ((partition != nullptr ? partition->size : disk.size) == 0) {
    SetLastSystemError(ENOMEDIUM);
    return nullptr;
  }
  const auto number = diskNumbers_.find(found->second.disk);
  return std::make_unique<LinuxVolume>(paths_, disk, partition, driveName,
                                       number == diskNumbers_.end() ? 0 : number->second, filter_);
}

// Matches physical drive names of numbered disks only; a volume name such as "sdb1" yields
// nothing.
std::optional<std::string> LinuxDiskSource::DevicePathOf(std::string_view deviceName) {
  for (const auto& [identity, numbered] : numbered_) {
    if (PhysicalDriveName(numbered.number) == deviceName) return (paths_.dev / numbered.diskName).string();
  }
  return std::nullopt;
}

}  // namespace quorvex

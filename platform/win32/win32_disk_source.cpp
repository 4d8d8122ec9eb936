/*
 * Walks the machine's drive letters and hands out the volumes that lie on USB disks. ListVolumes
 * comes first: it finds the disk number of the Windows folder, which OpenVolume then uses to turn
 * that disk away. OpenVolume queries the storage descriptor and the device number once and passes
 * both, with the open handle, to a Win32Volume that answers from them. Along the way drive names
 * and disk names are registered as sector devices, and DevicePathOf knows just those names.
 */
#include "platform/win32/win32_disk_source.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "discovery/disk_numbers.h"
#include "disk/trace.h"
#include "disk/volume_probe.h"
#include "platform/image/image_backend.h"
#include "platform/win32/win32_codes.h"
#include "platform/win32/win32_disk_backend.h"
#include "platform/win32/win32_storage.h"

namespace quorvex::win32 {
namespace {

Handle OpenVolumeHandle(Win32Calls& calls, const std::string& driveName) {
  return calls.CreateFile(RawPathOf(driveName), kGenericRead | kGenericWrite, kShareRead | kShareWrite | kShareDelete,
                          kOpenExisting, kAttributeNormal);
}

// Owns the handle from construction and closes it at destruction. The descriptor and number were
// read before the volume was accepted, so asking for them here causes no further device query.
class Win32Volume final : public SourceVolume {
 public:
  Win32Volume(Win32Calls& calls, BlockFilter& filter, Handle handle, std::string driveName,
              std::optional<DiskDescriptor> descriptor, DeviceNumber number)
      : calls_(calls), filter_(filter), handle_(handle), driveName_(std::move(driveName)),
        descriptor_(std::move(descriptor)), number_(number) {}
  ~Win32Volume() override { calls_.CloseHandle(handle_); }
  // A copy would close the same handle a second time.
  Win32Volume(const Win32Volume&) = delete;
  Win32Volume& operator=(const Win32Volume&) = delete;

  std::optional<DiskDescriptor> QueryStorageDescriptor() override { return descriptor_; }
  std::optional<DeviceNumber> QueryDeviceNumber() override { return number_; }
  FatType ProbeFatType() override { return quorvex::ProbeFatType(driveName_); }
  // The root form with its backslash ("E:\") is what the call is given. A failed query counts as 0
  // bytes.
  std::uint64_t TotalBytes() override {
    std::uint64_t total = 0;
    return calls_.GetDiskFreeSpaceEx(driveName_ + "\\", total) ? total : 0;
  }
  DiskCapacity ProbeDiskCapacity(const std::string& deviceName) override {
    DiskCapacity capacity;
    quorvex::ProbeDiskCapacity(deviceName, capacity.bytesPerSector, capacity.sectorCount, capacity.firstPartitionStart,
                               capacity.firstPartitionLength);
    return capacity;
  }
  std::optional<std::vector<DiskInterface>> ListDiskInterfaces() override { return ListDiskInterfacesOf(calls_); }
  // An answer other than 1 counts as not served.
  bool ProbeFilter(const std::string& deviceName) override { return filter_.ProbeFilter(deviceName) == 1; }

 private:
  Win32Calls& calls_;
  BlockFilter& filter_;
  Handle handle_;
  std::string driveName_;
  std::optional<DiskDescriptor> descriptor_;
  DeviceNumber number_;
};

}  // namespace

// Reads the list in steps of four characters, bounded by both the length and the buffer. With
// "C:\" and "E:\", each with its terminator, the length is 8, so two roots give "C:" and "E:".
std::vector<std::string> DriveNamesOf(std::span<const char> roots, std::uint32_t length) {
  std::vector<std::string> names;
  // Roots of four characters each ("E:\" and its terminator), as many as the length holds.
  const std::size_t count = std::min<std::size_t>(length, roots.size()) / 4;
  for (std::size_t i = 0; i < count; ++i) {
    const char letter = roots[4 * i];
    // A zero where a letter should be ends the list early.
    if (letter == '\0') break;
    if (letter == 'A' || letter == 'a' || letter == 'B' || letter == 'b') continue;  // floppy drives
    names.push_back(std::string{letter, roots[4 * i + 1]});
  }
  return names;
}

std::optional<std::vector<DiskInterface>> ListDiskInterfacesOf(Win32Calls& calls) {
  const Handle list = calls.GetClassDevs(&kGuidDevinterfaceDisk, kDigcfPresent | kDigcfDeviceInterface);
  if (list == kInvalidHandle) {
    FailWithWin32Error(calls.LastError());
    return std::nullopt;
  }
  std::vector<DiskInterface> interfaces;
  InterfaceRef found;
  for (std::uint32_t index = 0; calls.EnumDeviceInterfaces(list, kGuidDevinterfaceDisk, index, found); ++index) {
    DiskInterface entry;
    DeviceRef device;
    // A failed read stops the walk but keeps what was gathered; the last entry then has detailRead
    // false and its path is not to be used.
    if (!calls.GetDeviceInterfaceDetail(list, found, kInterfaceDetailBytes, entry.path, device)) {
      FailWithWin32Error(calls.LastError());
      entry.detailRead = false;
      interfaces.push_back(std::move(entry));
      break;
    }
    std::array<std::uint8_t, kDeviceObjectNameBytes> name{};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // A device without this property is still listed, with an empty object name.
    if (calls.GetDeviceRegistryProperty(list, device, kSpdrpPhysicalDeviceObjectName, type, name, size)) {
      // The search ends one byte before the buffer does, so a name that fills it without a
      // terminator is cut there and not read past.
      const auto end = std::find(name.begin(), name.end() - 1, std::uint8_t{0});
      entry.deviceObjectName.assign(name.begin(), end);
    }
    interfaces.push_back(std::move(entry));
  }
  calls.DestroyDeviceInfoList(list);
  return interfaces;
}

std::optional<std::uint32_t> DiskNumberOfVolume(Win32Calls& calls, const std::string& driveName) {
  // A question only: no access asked, so an open volume of the system answers too.
  const Handle volume = calls.CreateFile(RawPathOf(driveName), 0, kShareRead | kShareWrite | kShareDelete,
                                         kOpenExisting, kAttributeNormal);
  if (volume == kInvalidHandle) return std::nullopt;
  const std::optional<DeviceNumber> number = QueryDeviceNumberOf(calls, volume);
  calls.CloseHandle(volume);
  // Windows counts device numbers separately per device type, so the number of a CD drive could
  // equal that of a disk. Only a number of the disk type is let through.
  if (!number || number->deviceType != kFileDeviceDisk) return std::nullopt;
  return number->diskNumber;
}

Win32DiskSource::Win32DiskSource(BlockFilter& filter, Win32Calls& calls) : filter_(filter), calls_(calls) {}

// A name seen before keeps its first registration, so repeated enumerations do not register it
// again. The registrations last as long as this source.
void Win32DiskSource::Register(const std::string& name) {
  if (!names_.contains(name)) names_.emplace(name, RegisterRawDevice(calls_, name));
}

std::vector<std::string> Win32DiskSource::ListVolumes() {
  std::array<char, kDriveStringsBuffer> roots{};
  const std::uint32_t length = calls_.GetLogicalDriveStrings(roots);
  // The disk of the Windows folder is the system disk, whatever number it has.
  const std::string windows = calls_.GetWindowsDirectory();
  // "C:\Windows" gives "C:" and from that the disk number. A path without a drive letter, or a
  // failed query, clears the number of the earlier call.
  systemDisk_ = windows.size() >= 2 && windows[1] == ':' ? DiskNumberOfVolume(calls_, windows.substr(0, 2)) : std::nullopt;
  std::vector<std::string> names = DriveNamesOf(roots, length);
  for (const std::string& name : names) Register(name);
  return names;
}

// nullptr has two meanings: the open failed and the last system error is set, or the volume opened
// but is not one to offer. In the second case the handle is closed here.
std::unique_ptr<SourceVolume> Win32DiskSource::OpenVolume(const std::string& driveName) {
  const Handle volume = OpenVolumeHandle(calls_, driveName);
  if (volume == kInvalidHandle) {
    FailWithWin32Error(calls_.LastError());
    return nullptr;
  }
  std::optional<DiskDescriptor> descriptor = QueryStorageDescriptorOf(calls_, volume);
  const std::optional<DeviceNumber> number = QueryDeviceNumberOf(calls_, volume);
  // Only disks known to be on the USB bus, and never the system's own.
  const bool usb = descriptor && descriptor->busType == kBusTypeUsb;
  // Without a number from ListVolumes this test excludes nothing, so the volumes must be listed
  // before one is opened.
  const bool system = number && systemDisk_ && number->diskNumber == *systemDisk_;
  if (!usb || !number || system) {
    calls_.CloseHandle(volume);
    return nullptr;
  }
  // The whole disk gets a name beside its drive letter. Disk 0 gets none, so DevicePathOf does not
  // resolve it through this path.
  if (number->deviceType == kFileDeviceDisk && number->diskNumber != 0) Register(PhysicalDriveName(number->diskNumber));
  // The handle passes to the volume, which closes it from here on.
  return std::make_unique<Win32Volume>(calls_, filter_, volume, driveName, std::move(descriptor), *number);
}

std::optional<std::string> Win32DiskSource::DevicePathOf(std::string_view deviceName) {
  if (!names_.contains(deviceName)) return std::nullopt;
  // The prefix is 13 characters long, so "physicaldrive2" leaves "2" and becomes
  // "\\.\PhysicalDrive2".
  if (deviceName.starts_with("physicaldrive")) return "\\\\.\\PhysicalDrive" + std::string(deviceName.substr(13));
  return RawPathOf(deviceName);
}

}  // namespace quorvex::win32

/*
 * Puts the filter driver into a disk's upper-filter list or takes it out, restarts devices so that
 * the change takes effect, and locks a disk's volumes before raw writes. Devices are matched by
 * physical device object name: a Setup API list is walked until the name fits, then the property
 * is edited and RestartDeviceIn stops and starts the device. The list edits are plain functions on
 * bytes, apart from the system calls. PrepareDiskForWriting keeps the locked volumes' handles in
 * lockedVolumes_; restarting a disk or volume, preparing again or destroying the service closes
 * them.
 */
#include "platform/win32/win32_filter_service.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>

#include "disk/bytes.h"
#include "disk/trace.h"
#include "platform/image/image_backend.h"
#include "platform/win32/host.h"
#include "platform/win32/win32_codes.h"
#include "platform/win32/win32_disk_source.h"
#include "platform/win32/win32_storage.h"

namespace quorvex::win32 {
namespace {

// ChangeBlockFilter searches these one after another, and the same device may turn up under more
// than one of them.
constexpr std::array kFilterSearchClasses{kGuidDevinterfaceDisk, kGuidDevinterfaceVolume, kGuidDevinterfaceStoragePort,
                                          kGuidFilterSearchClass};
constexpr std::size_t kDosDeviceTargetCharacters = 50;
constexpr std::size_t kFirstFilterListBytes = 256;

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep negative char values away from tolower, which is undefined for them.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::uint8_t> StringValue(std::string_view text) {
  std::vector<std::uint8_t> value(text.begin(), text.end());
  value.push_back(0);  // sizes count the terminating zero
  return value;
}

std::vector<std::uint8_t> DwordValue(std::uint32_t number) {
  std::vector<std::uint8_t> value(4);
  PutLe32(value, 0, number);
  return value;
}

// Gives an empty name when the property cannot be read. The search for the terminator leaves out
// the last byte, so a name that fills the buffer is cut by one character.
std::string DeviceObjectNameOf(Win32Calls& calls, Handle list, const DeviceRef& device) {
  std::array<std::uint8_t, kDeviceObjectNameBytes> name{};
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  if (!calls.GetDeviceRegistryProperty(list, device, kSpdrpPhysicalDeviceObjectName, type, name, size)) return {};
  return std::string(name.begin(), std::find(name.begin(), name.end() - 1, std::uint8_t{0}));
}

// The device's upper-filter list; nothing when it has none (or one of another type).
std::optional<std::vector<std::uint8_t>> UpperFiltersOf(Win32Calls& calls, Handle list, const DeviceRef& device) {
  std::vector<std::uint8_t> value(kFirstFilterListBytes, 0);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  bool read = calls.GetDeviceRegistryProperty(list, device, kSpdrpUpperFilters, type, value, size);
  // A list longer than the first buffer is read once more at the size reported: one of 300 bytes
  // fails with 256 and is fetched with 300. Another error is not retried.
  if (!read && calls.LastError() == kErrorInsufficientBuffer && size > value.size()) {
    value.assign(size, 0);
    read = calls.GetDeviceRegistryProperty(list, device, kSpdrpUpperFilters, type, value, size);
  }
  if (!read || type != kRegMultiSz) return std::nullopt;
  // Drops the unused rest of the buffer, so only the bytes the system reported are parsed.
  value.resize(std::min<std::size_t>(size, value.size()));
  return value;
}

// The prefix matches in any letter case and the rest must be a whole decimal number:
// "PhysicalDrive12" after "physicaldrive" gives 12, while "physicaldrive", "physicaldrive1x" or a
// number beyond 32 bits gives nothing.
std::optional<std::uint32_t> NumberAfter(std::string_view text, std::string_view prefix) {
  if (text.size() <= prefix.size() || !SameIgnoringCase(text.substr(0, prefix.size()), prefix)) return std::nullopt;
  std::uint32_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data() + prefix.size(), end, number);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

bool IsDriveName(std::string_view name) {
  return name.size() == 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

}  // namespace

// Stops at the first empty name or at the end of the bytes, so a missing final zero does no harm.
// The six bytes of "a", 0, "bc", 0, 0 give "a" and "bc"; a last name without its zero is taken up
// to the end.
std::vector<std::string> NamesOfMultiString(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] != 0) {
    const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), std::uint8_t{0});
    names.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), end);
    // This may step one past the size when no zero was found; the loop condition tests that before
    // reading.
    at = static_cast<std::size_t>(end - bytes.begin()) + 1;
  }
  return names;
}

std::vector<std::uint8_t> MultiStringOf(const std::vector<std::string>& names) {
  std::vector<std::uint8_t> bytes;
  for (const std::string& name : names) {
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
  }
  bytes.push_back(0);
  if (names.empty()) bytes.assign(1, 0);
  return bytes;
}

// Nothing as the answer means that no write is needed, which is how ChangeBlockFilter takes it. A
// device without a list gets a new one holding just the filter.
std::optional<std::vector<std::uint8_t>> UpperFiltersWithFilter(const std::optional<std::vector<std::uint8_t>>& current) {
  if (!current) return MultiStringOf({kFilterName});
  std::vector<std::string> names = NamesOfMultiString(*current);
  // Exactly as written: the attach looks for its own spelling.
  if (std::find(names.begin(), names.end(), kFilterName) != names.end()) return std::nullopt;
  // The filters already listed keep their order behind it: "Other" becomes "Trelmond", "Other".
  names.insert(names.begin(), kFilterName);
  return MultiStringOf(names);
}

// The two kinds of empty answer differ: nothing means there is no property to touch, while empty
// data is still written and removes the property. A list that did not hold the filter comes back
// with the same names.
std::optional<std::vector<std::uint8_t>> UpperFiltersWithoutFilter(const std::optional<std::vector<std::uint8_t>>& current) {
  if (!current) return std::nullopt;
  std::vector<std::string> names = NamesOfMultiString(*current);
  std::erase_if(names, [](const std::string& name) { return SameIgnoringCase(name, kFilterName); });
  if (names.empty()) return std::vector<std::uint8_t>{};
  return MultiStringOf(names);
}

// "\Device\0000005a" becomes "\0000005a", and a name already without the prefix stays as it is, so
// both spellings compare equal.
std::string_view WithoutDevicePrefix(std::string_view deviceObjectName) {
  constexpr std::string_view kPrefix = "\\Device";
  return deviceObjectName.starts_with(kPrefix) ? deviceObjectName.substr(kPrefix.size()) : deviceObjectName;
}

Win32FilterService::Win32FilterService(BlockFilter& filter, Win32Calls& calls) : filter_(filter), calls_(calls) {}

Win32FilterService::~Win32FilterService() { ReleaseVolumes(); }

// The driver file is copied before the service key is made, so a failed copy leaves the registry
// untouched. Running it again replaces the file and rewrites the same values.
bool Win32FilterService::InstallFilterService() {
  const std::string windows = calls_.GetWindowsDirectory();
  if (windows.empty()) return 0;
  // The driver file by its bare name: from the current folder.
  if (!calls_.CopyFile(kDriverFileName, windows + "\\system32\\drivers\\" + kDriverFileName, false)) return 0;
  Handle key = 0;
  if (!calls_.CreateMachineKey(kServiceKey, key)) return 0;
  const std::pair<const char*, std::pair<std::uint32_t, std::vector<std::uint8_t>>> values[] = {
      {"DisplayName", {kRegSz, StringValue(kFilterName)}},
      {"Group", {kRegSz, StringValue("Disk Bus Extender")}},
      {"ImagePath", {kRegExpandSz, StringValue("system32\\drivers\\Trelmond.sys")}},
      {"Start", {kRegDword, DwordValue(3)}},         // on demand
      {"Tag", {kRegDword, DwordValue(4)}},
      {"Type", {kRegDword, DwordValue(1)}},          // kernel driver
      {"ErrorControl", {kRegDword, DwordValue(1)}},  // normal
  };
  bool written = true;
  // The first failed write stops the later ones. The key is closed either way, and values already
  // written stay.
  for (const auto& [name, value] : values) {
    written = written && calls_.SetRegistryValue(key, name, value.first, value.second);
  }
  calls_.CloseKey(key);
  return written ? 1 : 0;
}

// The change parameters are set anew before each installer call, because the installer acts on
// those last stored for the device. Both steps must succeed for a 1.
int Win32FilterService::RestartDeviceIn(Handle list, const DeviceRef& device) {
  if (!calls_.SetPropertyChangeParams(list, device, kDicsStop, kDicsFlagConfigSpecific, 0)) return 0;
  if (!calls_.CallClassInstaller(kDifPropertyChange, list, device)) {
    TraceWin32Error("SetupDiCallClassInstaller", calls_.LastError());
    return 0;
  }
  if (!calls_.SetPropertyChangeParams(list, device, kDicsStart, kDicsFlagConfigSpecific, 0)) return 0;
  if (!calls_.CallClassInstaller(kDifPropertyChange, list, device)) return 0;
  std::uint32_t flags = 0;
  if (!calls_.GetDeviceInstallFlags(list, device, flags)) return 0;
  // The installer can succeed and still ask for a reboot. That counts as not restarted, so the
  // caller knows the change is not yet in effect.
  return (flags & kDiNeedReboot) != 0 ? 0 : 1;
}

// Edits and restarts the first matching device in each search class. The flags gather over the
// classes and are weighed at the end, so a failure in one class does not stop the search in the
// next.
FilterChangeResult Win32FilterService::ChangeBlockFilter(FilterChange change, std::string_view deviceObjectName,
                                                         DriveRecord& record) {
  const bool attach = change == FilterChange::Attach;
  const FilterChangeResult failed = attach ? FilterChangeResult::AttachFailed : FilterChangeResult::DetachFailed;
  const std::string_view wanted = WithoutDevicePrefix(deviceObjectName);
  bool found = false;
  bool failure = false;
  bool reboot = false;
  for (const Guid& interfaceClass : kFilterSearchClasses) {
    const Handle list = calls_.GetClassDevs(&interfaceClass, kDigcfPresent | kDigcfProfile | kDigcfDeviceInterface);
    if (list == kInvalidHandle) return failed;
    DeviceRef device;
    for (std::uint32_t index = 0; calls_.EnumDeviceInfo(list, index, device); ++index) {
      if (WithoutDevicePrefix(DeviceObjectNameOf(calls_, list, device)) != wanted) continue;
      found = true;
      bool written = true;
      // Done only once a device has matched, so a name that fits no device installs nothing.
      if (attach && InstallFilterService() == 0) {
        failure = true;  // no filter is listed whose driver is missing
        break;
      }
      const std::optional<std::vector<std::uint8_t>> current = UpperFiltersOf(calls_, list, device);
      const std::optional<std::vector<std::uint8_t>> next =
          attach ? UpperFiltersWithFilter(current) : UpperFiltersWithoutFilter(current);
      // With nothing to write, written stays true and the device is still restarted, so a list
      // edited earlier can take effect now.
      if (next) written = calls_.SetDeviceRegistryProperty(list, device, kSpdrpUpperFilters, *next);
      if (!written) {
        failure = true;
      } else if (RestartDeviceIn(list, device) == 0) {
        // The list is already written, so a failed restart only puts the change off until the
        // device next starts.
        reboot = true;
      }
      break;  // one device per class
    }
    calls_.DestroyDeviceInfoList(list);
  }
  FilterChangeResult result = FilterChangeResult::Done;
  // The order sets what is reported: a failure in one class outweighs success in another, and a
  // pending restart is told only when nothing failed.
  if (failure) {
    result = failed;
  } else if (!found) {
    result = FilterChangeResult::NoSuchDisk;
  } else if (reboot) {
    result = FilterChangeResult::Later;
  }
  // The record gets what the probe finds now, not what was asked for: after a change put off until
  // later it can still show the old state.
  record.filterPresent = filter_.ProbeFilter(TextOf(record.deviceName)) == 1 ? 1 : 0;
  return result;
}

// Restarts the first present device with this name, searching all classes. The locked volumes are
// let go before the device is stopped. False when the list cannot be made, no device fits or the
// restart is incomplete.
bool Win32FilterService::RestartDevice(std::string_view deviceObjectName) {
  ReleaseVolumes();
  const Handle list = calls_.GetClassDevs(nullptr, kDigcfAllClasses | kDigcfPresent);
  if (list == kInvalidHandle) return 0;
  int restarted = 0;
  DeviceRef device;
  for (std::uint32_t index = 0; calls_.EnumDeviceInfo(list, index, device); ++index) {
    if (WithoutDevicePrefix(DeviceObjectNameOf(calls_, list, device)) != WithoutDevicePrefix(deviceObjectName)) continue;
    restarted = RestartDeviceIn(list, device);
    break;
  }
  calls_.DestroyDeviceInfoList(list);
  return restarted;
}

void Win32FilterService::RestartVolume(std::string_view driveName) {
  // The job that locked the disk's volumes is over.
  ReleaseVolumes();
  std::string target;
  // Turns "E:" into its device name, such as "\Device\HarddiskVolume3". This is compared in full
  // below, as both sides carry the prefix.
  if (!calls_.QueryDosDevice(std::string(driveName), kDosDeviceTargetCharacters, target)) return;
  const Handle list = calls_.GetClassDevs(nullptr, kDigcfAllClasses);
  if (list == kInvalidHandle) return;
  DeviceRef device;
  for (std::uint32_t index = 0; calls_.EnumDeviceInfo(list, index, device); ++index) {
    if (DeviceObjectNameOf(calls_, list, device) != target) continue;
    // The caller is not told whether the restart worked.
    static_cast<void>(RestartDeviceIn(list, device));
    break;
  }
  calls_.DestroyDeviceInfoList(list);
}

// Tries the forms from the cheapest on: a number in the name itself, then a drive letter asked
// through its volume, then a device object name looked up among the disk interfaces. An image path
// fits none of them and gives nothing.
std::optional<std::uint32_t> Win32FilterService::DiskNumberOf(std::string_view name) {
  if (const auto number = NumberAfter(name, "\\\\.\\PhysicalDrive")) return number;
  if (const auto number = NumberAfter(name, "physicaldrive")) return number;
  if (IsDriveName(name)) return DiskNumberOfVolume(calls_, std::string(name));
  // Four characters of prefix and two of drive name, as in "\\.\E:".
  if (name.size() == 6 && name.starts_with("\\\\.\\") && IsDriveName(name.substr(4))) {
    return DiskNumberOfVolume(calls_, std::string(name.substr(4)));
  }
  if (!name.starts_with("\\Device") && !name.starts_with("\\")) return std::nullopt;
  // A device object name: the disk interface of that device, asked for its number.
  const std::optional<std::vector<DiskInterface>> interfaces = ListDiskInterfacesOf(calls_);
  if (!interfaces) return std::nullopt;
  for (const DiskInterface& entry : *interfaces) {
    // An entry whose detail could not be read has no usable path.
    if (!entry.detailRead || WithoutDevicePrefix(entry.deviceObjectName) != WithoutDevicePrefix(name)) continue;
    // Asking for no access is enough for the number query and does not need the rights that
    // reading the disk would.
    const Handle disk = calls_.CreateFile(entry.path, 0, kShareRead | kShareWrite | kShareDelete, kOpenExisting,
                                          kAttributeNormal);
    if (disk == kInvalidHandle) return std::nullopt;
    const std::optional<DeviceNumber> number = QueryDeviceNumberOf(calls_, disk);
    calls_.CloseHandle(disk);
    if (number) return number->diskNumber;
    return std::nullopt;
  }
  return std::nullopt;
}

void Win32FilterService::ReleaseVolumes() {
  // Closing a locked volume's handle unlocks it; Windows mounts it again on next use.
  for (const Handle volume : lockedVolumes_) calls_.CloseHandle(volume);
  // Emptied at once so that a later call, or the destructor, does not close the same handles
  // again.
  lockedVolumes_.clear();
}

// Locks all of the disk's volumes or none. Locks from an earlier job are dropped first, so at most
// one disk is held at a time. On success the handles stay open, since the locks last only as long
// as they do.
SystemStatus Win32FilterService::PrepareDiskForWriting(std::string_view name) {
  ReleaseVolumes();
  const std::optional<std::uint32_t> disk = DiskNumberOf(name);
  if (!disk) return SystemStatus::Done();  // not a disk of this machine: nothing mounted from it
  std::array<char, kDriveStringsBuffer> roots{};
  const std::uint32_t length = calls_.GetLogicalDriveStrings(roots);
  for (const std::string& drive : DriveNamesOf(roots, length)) {
    const Handle volume = calls_.CreateFile(RawPathOf(drive), kGenericRead | kGenericWrite,
                                            kShareRead | kShareWrite | kShareDelete, kOpenExisting, kAttributeNormal);
    if (volume == kInvalidHandle) continue;  // no medium, or not ours to open: nothing mounted we could write under
    const std::optional<DeviceNumber> number = QueryDeviceNumberOf(calls_, volume);
    // Volumes of other disks, and devices that are not disks, are closed again untouched.
    if (!number || number->deviceType != kFileDeviceDisk || number->diskNumber != *disk) {
      calls_.CloseHandle(volume);
      continue;
    }
    std::uint32_t returned = 0;
    const bool locked = calls_.DeviceIoControl(volume, kFsctlLockVolume, {}, {}, returned);
    // The dismount is tried only under a lock, so no other program's open files lose their volume.
    const bool dismounted = locked && calls_.DeviceIoControl(volume, kFsctlDismountVolume, {}, {}, returned);
    if (!dismounted) {
      // A volume another program has open cannot be locked: the disk is in use.
      DebugTrace("%s:cannot lock or dismount the volume", drive.c_str());
      // This handle is not yet in lockedVolumes_, so it is closed here; ReleaseVolumes then
      // unlocks those of the same disk taken before it.
      calls_.CloseHandle(volume);
      ReleaseVolumes();
      return SystemStatus::Failed(EBUSY);
    }
    lockedVolumes_.push_back(volume);
  }
  return SystemStatus::Done();
}

}  // namespace quorvex::win32
